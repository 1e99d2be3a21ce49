// Network pieces shared by the update check, the package download, the
// usage report and the setup reporter: where a host setting points, which
// proxy these requests go through, and one plain POST.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "NetProxyInfo.h"
#include "SettingTypes.h"

// The TLS method of these requests (see TSSL).
constexpr uint8_t kReportSSLMethod = 3;

// One server: a host name or address (without brackets), a port and
// whether to speak TLS.
struct TServerAddress {
  std::string host;
  uint16_t port = 80;
  bool useSSL = false;
};

// A host setting ("host", "host:port", "[v6]" or "[v6]:port") with
// `defaultPort` when it names none. False for an empty or malformed text.
bool ParseHostSetting(const std::string& text, uint16_t defaultPort, TServerAddress& address);

// An "http://" or "https://" address split into server and target (path and
// query, "/" when empty; a fragment is dropped). Addresses with user
// information or another scheme are refused: they come from the network.
bool ParseHttpUrl(const std::string& url, TServerAddress& server, std::string& target);

// "host" or "host:port" as a Host header names the server (the port only
// when it is not the scheme's usual one).
std::string HostHeaderFor(const TServerAddress& server);

// The proxy of these requests: the user's own proxy when it is a custom
// HTTP one, else the system's proxy for the server. Null: direct.
TRefPtr<INetProxyInfo> ReportProxyFor(const TNetProxySetting& setting, const TServerAddress& server);

// Called as body bytes arrive (received, expected or -1); answering false
// stops the transfer, which then fails.
using TTransferProgress = std::function<bool(int64_t received, int64_t expected)>;

struct THttpExchange {
  int status = 0;
  std::string location;  // the answer's Location header
  bool hasBody = false;
  std::string body;
};

// Sends one request (POST with `body`, or GET when `method` says so) with
// version 1.0, Accept "text/html, */*", no Proxy-Connection, over a
// connection of its own. Answers bigger than `maxBody` bytes are refused.
// False with `error` set when no complete answer came back. Blocks up to
// `timeoutMs` per network step, and no longer than the calling thread's
// deadline (TDeadlineScope) in all.
bool SendPlainRequest(const TServerAddress& server, const TRefPtr<INetProxyInfo>& proxy, int method,
                      const std::string& target, const std::string& body, int64_t maxBody, int timeoutMs,
                      THttpExchange& answer, std::string& error, const TTransferProgress& progress = {});
