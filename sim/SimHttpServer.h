// A small HTTP/1.1 server on a loopback port, with TLS (OpenSSL) or without:
// one accept thread, one thread per connection, keep-alive, Content-Length
// bodies. The simulator's endpoints sit on top of it as request handlers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace sim {

struct THttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // without the "?"
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive), empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // First query parameter of that name (case-sensitive), %-decoded; empty when absent.
  std::string QueryParam(const std::string& name) const;
};

struct THttpResponse {
  enum class TMode {
    Normal,  // status line, headers, body
    Raw,     // `body` written as it is, then the connection closes
    Hang,    // nothing is sent; the connection is held until the peer or the server gives up
    Drip,    // the normal answer, one byte every `dripIntervalMs`, then the connection closes
  };
  TMode mode = TMode::Normal;
  int dripIntervalMs = 1000;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Called on a connection thread for every complete request; may run on
// several threads at once.
using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

enum class THeadParse { Incomplete, Complete, Bad };

// Parses the request line and headers from `buffer` (which may hold more than
// the head). On Complete, `headLength` is the length including the blank line.
THeadParse ParseHttpRequestHead(const std::string& buffer, THttpRequest& request, size_t& headLength);

// "Not Found" for 404 and so on; "Unknown" for codes without a standard text.
const char* HttpReasonPhrase(int status);

class THttpServer {
 public:
  explicit THttpServer(THttpHandler handler);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens on address:port (port 0: a free one) and starts accepting. With a
  // certificate and key every connection speaks TLS (1.2 or later), and the
  // process ignores SIGPIPE from then on. False with a log line when the port
  // or the certificate cannot be used.
  bool Start(const std::string& address, int port, const std::string& certFile = "",
             const std::string& keyFile = "");
  // The port actually bound; 0 before Start.
  int Port() const { return port_; }
  bool UsesTls() const { return tlsContext_ != nullptr; }
  // Stops accepting, ends every connection (hanging ones too) and joins the
  // threads. Blocks for at most a fraction of a second per connection step.
  void Stop();

 private:
  struct TConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  void ServeConnection(int fd);
  void ReapFinished(bool all);

  THttpHandler handler_;
  SSL_CTX* tlsContext_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex connectionsLock_;
  std::vector<TConnectionThread> connections_;
};

}  // namespace sim
