// The HTTP side of the CardDAV server: libmicrohttpd on loopback, one thread
// per connection (a stalled client holds only its own), idle connections
// closed after a time-out, request bodies bounded, HTTP Basic log-in checked
// before anything is read, paths decoded and checked once here. What a
// request means is left to an IDavHandler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

struct TDavRequest {
  std::string method;
  std::string path;     // decoded; starts with "/", no "." or ".." segment
  std::string rawPath;  // as sent, without the query
  std::string depth;    // "0", "1", "infinity", or empty when not sent
  std::string body;
  std::string account;  // who logged in
  std::string ifNoneMatch;
  std::string accept;
  std::string host;  // the Host header, for absolute hrefs
};

// A body written while it is sent, so a long answer never sits whole in memory.
class IDavBody {
 public:
  virtual ~IDavBody() = default;
  // The next piece into `chunk` (replacing it); false once there is none.
  virtual bool Next(std::string& chunk) = 0;
};

struct TDavResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::unique_ptr<IDavBody> stream;  // when set, sent instead of `body`
};

class IDavHandler {
 public:
  virtual ~IDavHandler() = default;
  // Runs on the connection's thread; several may run at once.
  virtual TDavResponse Handle(const TDavRequest& request) = 0;
};

// Checks a log-in; on success `account` is the account the user names.
using TDavAuthenticator =
    std::function<bool(const std::string& user, const std::string& password, std::string& account)>;

struct TDavServerOptions {
  uint16_t port = 0;                // 0: any free port (tests)
  unsigned idleTimeoutSeconds = 30;  // a silent connection is closed after this
  unsigned maxConnections = 64;
  size_t maxBodyBytes = 1024 * 1024;
  std::string realm = "Tavrin";
};

// Decodes %XX escapes of a request path and checks it: false for a path not
// starting with "/", an encoded "/", "\" or NUL, a bad escape, or a "." or
// ".." segment.
bool DecodeRequestPath(const std::string& raw, std::string& path);

class TDavServer {
 public:
  // `handler` must outlive the server.
  TDavServer(IDavHandler& handler, TDavAuthenticator authenticator);
  ~TDavServer();
  TDavServer(const TDavServer&) = delete;
  TDavServer& operator=(const TDavServer&) = delete;

  // Listens on 127.0.0.1; false with a reason (port in use ...).
  bool Start(const TDavServerOptions& options, std::string& error);
  // Closes every connection and waits for their threads.
  void Stop();
  bool IsRunning() const { return daemon_ != nullptr; }
  uint16_t Port() const { return port_; }

  // For the libmicrohttpd callbacks.
  struct TConnectionState;
  int OnRequest(void* connection, const char* url, const char* method, const char* uploadData,
                size_t* uploadSize, void** state);

 private:
  int Answer(void* connection, TDavResponse response);
  int RefuseLogIn(void* connection);

  IDavHandler& handler_;
  TDavAuthenticator authenticator_;
  TDavServerOptions options_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};
