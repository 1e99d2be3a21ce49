// Loopback peers for the speed-up tests: zentra-sim and a private dovecot as
// upstream servers, a byte-counting tap between the bridge and an upstream,
// a scripted one-connection server, a raw POP3/SMTP client that counts what
// it sends and receives, and running curl/swaks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/SimProcess.h"
#include "support/TestSupport.h"

struct TProgramResult {
  int exitCode = -1;
  std::string output;  // stdout
  std::string errors;  // stderr
};
// Runs a program (no shell) with a deadline; stdin gets `input`.
TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "", int timeoutS = 60);

// A socket listening on 127.0.0.1:port (0: a free port, written back), or -1.
int ListenLoopback(int& port);

class TProxyServerThread;
class TStorageManager;

// A loopback port whose connects hang: its accept queue (length 1) is full
// and nobody accepts, so further handshakes get no answer.
class TBlackHole {
 public:
  TBlackHole();
  ~TBlackHole();
  TBlackHole(const TBlackHole&) = delete;
  TBlackHole& operator=(const TBlackHole&) = delete;
  int Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};
struct TBridgeTimeouts;
// A local server of `kind` on a free loopback port in front of the upstream
// at 127.0.0.1:upstreamPort, started; its bridges wait as `timeouts` say
// (the protocols' time-outs when null).
std::unique_ptr<TProxyServerThread> StartLoopbackBridge(int kind, TStorageManager* store, int upstreamPort,
                                                        bool upstreamTls, const TBridgeTimeouts* timeouts = nullptr);

// zentra-sim (the shared launcher) and the mail it received.
class TSimPeer : public TSimProcess {
 public:
  // Files under DIR/mail/, sorted by name (arrival order).
  std::vector<std::string> ReceivedMail() const;
};

// dovecot serving POP3 without TLS for one user, from a maildir; its master
// runs as a child of the test and ends with the peer.
class TDovecotPeer {
 public:
  ~TDovecotPeer();
  // `messages` become the maildir's new messages, in order.
  bool Start(const std::string& dir, const std::string& user, const std::string& password,
             const std::vector<std::string>& messages);
  void Stop();
  int Port() const { return port_; }

 private:
  std::string dir_;
  std::string ownDir_;  // the folder made for the peer (as root); removed by Stop
  int port_ = 0;
  pid_t pid_ = -1;  // the dovecot master, running in the foreground
};

// Forwards one side to another on loopback, counting the bytes each way.
class TByteTap {
 public:
  explicit TByteTap(int targetPort);
  ~TByteTap();
  int Port() const { return port_; }
  int64_t ToTarget() const { return toTarget_.load(); }
  int64_t FromTarget() const { return fromTarget_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  void Loop();
  int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> toTarget_{0}, fromTarget_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Accepts connections and runs `script` on each (descriptor given).
class TScriptedPeer {
 public:
  explicit TScriptedPeer(std::function<void(int fd)> script);
  ~TScriptedPeer();
  int Port() const { return port_; }

 private:
  std::function<void(int)> script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads one line (with its CR LF) from a descriptor; false at the end.
bool ReadFdLine(int fd, std::string& line);
bool WriteFd(int fd, const std::string& data);

// A plain client that counts every byte.
class TRawClient {
 public:
  ~TRawClient();
  bool Connect(int port);
  bool Send(const std::string& data);
  bool SendLine(const std::string& line) { return Send(line + "\r\n"); }
  // One line with its line end, "" at the end of the connection.
  std::string Line();
  // Lines up to and including ".\r\n", all joined.
  std::string MultiLine();
  // Everything until the peer closes (with a deadline).
  std::string Rest();
  void Close();
  int64_t Sent() const { return sent_; }
  int64_t Received() const { return received_; }

 private:
  bool Fill();
  int fd_ = -1;
  std::string buffer_;
  int64_t sent_ = 0, received_ = 0;
};
