// The common base of the mail bridges: one thread that carries one mail
// session between the local client (the accepted connection) and the
// service's upstream server. It owns both connections, logs the traffic
// (unless told to keep quiet), and counts every byte that crosses each side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BridgeParsers.h"
#include "CancelSignal.h"
#include "Interface.h"
#include "SettingTypes.h"
#include "TCPStream.h"

class TStorageManager;

// The URL the proxy for an upstream mail server is looked up with
// ("pop3s://host:995", "smtp://host:25"), so that the system's proxy
// configuration is read for a mail protocol, not for the web.
std::string MailProxyTarget(int kind, const std::string& host, int port, bool tls);
// `text` fit for one protocol reply line: control characters (a CR or LF in
// an error text would end the line early) become spaces, and it is cut to a
// length every client takes.
std::string SanitizeReplyText(const std::string& text);

class TBridgeThread {
 public:
  // `store` (may be null) receives the passwords learnt from log-ins.
  TBridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server, TStorageManager* store);
  // Waits for the thread, then closes both connections.
  virtual ~TBridgeThread();
  TBridgeThread(const TBridgeThread&) = delete;
  TBridgeThread& operator=(const TBridgeThread&) = delete;

  // The stop signal the session's thread runs under (several bridges may
  // share one); set before Start. Without one, Start makes one of its own.
  void SetStopSignal(std::shared_ptr<TCancelSignal> signal) { stop_ = std::move(signal); }
  // How long the session's waits may last; before Start.
  void SetTimeouts(const TBridgeTimeouts& timeouts) { timeouts_ = timeouts; }
  // Starts the session thread. False when the thread cannot be created.
  bool Start();
  // The session has ended (the thread is done or was never started).
  bool IsFinished() const { return finished_.load(); }
  // Waits without limit for the session thread.
  void Wait();
  // Raises the stop signal: whatever the session waits for (connecting
  // upstream, a TLS handshake, a proxy's retry pause, either side's data)
  // fails at once and the session ends. Touches no descriptor, so it is
  // safe at any moment from any thread. A shared signal stops every bridge
  // that shares it.
  void StopBridge();

  // The server kind: 0 ESMTP, 1 POP3.
  virtual int GetKind() const = 0;
  // Exact once the session has ended.
  TTrafficCounters GetCounters() const;

 protected:
  // The session; runs on the bridge's own thread.
  virtual void Execute() = 0;

  // Connects upstream (3 attempts), then gives back the stack pages the TLS
  // handshake used. When the server cannot be reached the client is told
  // why in the protocol's own error reply (UnreachableReply) before the
  // session ends.
  bool ConnectServer();
  // The reply line that ends a session whose upstream cannot be reached,
  // with `reason` (one line) in it.
  virtual std::string UnreachableReply(const std::string& reason) const = 0;
  // Gives back the stack pages below the caller's frame. Connecting (the TLS
  // handshake with its certificate checks) and the log-in (storing the
  // password) run far deeper than the rest of a session, and an idle session
  // would otherwise keep those pages for as long as it lasts.
  void ReleaseIdleStack();
  bool ReadClientLine(std::string& line);
  bool WriteClientLine(const std::string& line);
  bool WriteClientData(const char* data, size_t length);
  bool ReadServerLine(std::string& line);
  bool WriteServerLine(const std::string& line);
  bool WriteServerData(const char* data, size_t length);
  // Up to `size` bytes from the server (line read-ahead first); 0 when the
  // server closed or failed.
  int ReadServerData(char* buffer, int size);
  // Reads the lines of a dot-terminated body (message or listing) from the
  // server or the client and appends them to `block` (each ending in CR LF,
  // the "." line included), until `block` holds about kBodyBlock bytes or
  // the "." line is in; `complete` tells which. With `unstuff`, lines that
  // begin with ".." lose their first ".". False when the side closed or
  // failed or sent a line over the limit. Bodies are carried in blocks so
  // that a large message costs a few reads and writes, not two per line.
  bool ReadServerBody(std::string& block, bool& complete) { return ReadBody(kServer, false, block, complete); }
  bool ReadClientBody(bool unstuff, std::string& block, bool& complete) {
    return ReadBody(kClient, unstuff, block, complete);
  }
  bool RelayServerLine(std::string& line);
  bool RelayClientLine(std::string& line);
  void LogTraffic(const std::string& text);
  // The form of a client line fit for the log: lines that carry a password
  // are shown without it (the whole line stays out of the log).
  virtual std::string ClientLineForLog(const std::string& line) { return line; }

  // The size a body block grows to before it is written on: large, since
  // every write costs a system call and a wake-up of the reader; the block
  // exists only while a body passes.
  static constexpr size_t kBodyBlock = 256 * 1024;

  // The longest wait for each read or write on that side from now on.
  void SetClientTimeout(int milliseconds);
  void SetServerTimeout(int milliseconds);
  // What the session is doing and for whom, named in its failure lines
  // ("... while relaying the listing, login: alice").
  void SetAction(const char* action) { action_ = action; }
  void SetLogin(const std::string& login) { login_ = login; }

  bool quiet_ = false;
  TStorageManager* store_;
  TBridgeTimeouts timeouts_;

 private:
  enum TSide { kClient, kServer };
  void Run();
  bool ReadBody(TSide side, bool unstuff, std::string& block, bool& complete);
  bool ReadLineFrom(TSide side, std::string& line);
  bool WriteTo(TSide side, const char* data, size_t length);
  // One read of up to `piece` bytes from the side's socket into its
  // assembler; false at the end.
  bool Fill(TSide side, size_t piece);
  void LogFailure(TSide side, const std::string& what);
  // " while <action>, login: <user>" for the failure lines.
  std::string Context() const;
  void AddCount(int64_t TTrafficCounters::*field, int64_t n);

  const char* action_ = "connecting";
  std::string login_;
  // The last client line read, when its logged form differs, so that its
  // forwarding is logged the same way.
  std::string maskedLine_;
  std::string maskedForm_;
  bool logging_ = true;
  TRefPtr<ITCPStream> server_;
  TRefPtr<ITCPStream> client_;
  TLineAssembler clientLines_;
  TLineAssembler serverLines_;
  mutable std::mutex countersLock_;
  TTrafficCounters counters_;
  std::shared_ptr<TCancelSignal> stop_;
  std::atomic<bool> finished_{true};
  std::thread thread_;
};
