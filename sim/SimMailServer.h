// A small line-oriented TCP server (with implicit TLS when given a
// certificate) for the simulator's accelerating POP3 and SMTP servers: one
// thread per connection, each handed to the protocol's session function.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// One accepted connection: buffered line reading and exact byte reads.
class TMailConnection {
 public:
  TMailConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  TMailConnection(const TMailConnection&) = delete;
  TMailConnection& operator=(const TMailConnection&) = delete;

  // The next line without CR LF (a bare LF ends a line too). False when the
  // peer closed, failed, or sent more than `maxLength` bytes without a line end.
  bool ReadLine(std::string& line, size_t maxLength = 4 * 1024 * 1024);
  // Up to `size` bytes, buffered ones first; 0 at the end.
  int ReadSome(char* buffer, int size);
  bool Write(const std::string& data);
  bool WriteLine(const std::string& line) { return Write(line + "\r\n"); }

 private:
  int RawRead(char* buffer, int size);
  int fd_;
  SSL* ssl_;
  std::string buffer_;
  size_t start_ = 0;
};

using TMailSession = std::function<void(TMailConnection&)>;

class TMailServer {
 public:
  explicit TMailServer(TMailSession session);
  ~TMailServer();
  TMailServer(const TMailServer&) = delete;
  TMailServer& operator=(const TMailServer&) = delete;

  // Listens on address:port (0: a free port); TLS when cert and key are given.
  bool Start(const std::string& address, int port, const std::string& certFile = "",
             const std::string& keyFile = "");
  int Port() const { return port_; }
  // Stops accepting, breaks every connection and joins the threads.
  void Stop();

 private:
  struct TConnection {
    std::thread thread;
    int fd = -1;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void AcceptLoop();
  void Serve(int fd);
  void Reap(bool all);

  TMailSession session_;
  SSL_CTX* tls_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex lock_;
  std::vector<TConnection> connections_;
};

}  // namespace sim
