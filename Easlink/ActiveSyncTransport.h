// The HTTP exchange under an ActiveSync connection: one POST of a WBXML body,
// answered by a status code and a body. TASConnection builds the URL and the
// headers; a transport only carries them (over the HTTP client in the
// product, scripted in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TASProxyConfig {
  bool autoDetect = false;  // ask the system's proxy discovery for the URL
  std::string host;         // a fixed HTTP proxy when not empty
  uint16_t port = 0;
  std::string username;
  std::string password;
};

struct TASHttpRequest {
  std::string url;
  bool useTls = false;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
  TASProxyConfig proxy;
};

struct TASHttpResult {
  int status = -1;    // HTTP status; -1 when no response was received
  std::string body;   // whatever body arrived, also with an error status
  std::string error;  // what failed, for the log; empty on success
  std::vector<std::pair<std::string, std::string>> headers;  // of the response, in arrival order

  // The first header of that name (compared without case); empty when none.
  std::string Header(const std::string& name) const;
};

class IASTransport {
 public:
  virtual ~IASTransport() = default;
  // Blocks until the answer is read or the transport gives up (time-outs
  // are the transport's).
  virtual TASHttpResult Post(const TASHttpRequest& request) = 0;
};

using TASTransportFactory = std::function<std::unique_ptr<IASTransport>()>;

// The transport the library uses by default.
std::unique_ptr<IASTransport> CreateDefaultTransport();
