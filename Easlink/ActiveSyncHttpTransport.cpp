/*
 * Sends one ActiveSync post over HTTP(S) and follows redirects. Post loops over PostOnce, which
 * parses the URL with SplitActiveSyncUrl and builds a fresh HTTP client with timeout, body-size
 * limit and proxy. PostOnce then posts the body and collects status, body, headers and any
 * Location. Post resolves a path-only Location against the current URL and refuses a move from
 * https to http. It drops Authorization when host or port changes, then posts the same request
 * again.
 */
#include "ActiveSyncHttpTransport.h"

#include <strings.h>

#include "HTTPClient.h"
#include "NetProxyInfo.h"

namespace {

// Reads from the start of the stream in 16 KiB chunks until a read returns zero or less.
std::string ReadAll(const TRefPtr<IStream2>& stream) {
  std::string bytes;
  if (!stream) return bytes;
  stream->Seek(0, soBeginning);
  char buf[16384];
  for (;;) {
    int64_t n = stream->Read(buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "host:port" of a URL, the way a redirect is judged to stay on one server.
std::string Authority(const std::string& url) {
  bool tls = false;
  std::string host, target;
  uint16_t port = 0;
  if (!SplitActiveSyncUrl(url, tls, host, port, target)) return {};
  // The host is lowercased and the default port filled in, so a host that differs only in letter
  // case, or an explicit default port, counts as the same server.
  return Lower(host) + ":" + std::to_string(port);
}

}  // namespace

// The first header whose name matches case-insensitively wins. An absent header gives an empty
// string.
std::string TASHttpResult::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

bool SplitActiveSyncUrl(const std::string& url, bool& tls, std::string& host, uint16_t& port, std::string& target) {
  std::string rest;
  if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    tls = true;
    rest = url.substr(8);
  } else if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    tls = false;
    rest = url.substr(7);
  } else {
    return false;
  }
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  target = slash == std::string::npos ? "/" : rest.substr(slash);
  port = tls ? 443 : 80;
  // The last colon separates a port only when no ']' follows it. "[x:y]:8443" gives host "x:y" and
  // port 8443, while "[x:y]" keeps the default port.
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    std::string digits = authority.substr(colon + 1);
    // Limiting the port to five digits keeps stoul from overflowing. Port 0, values above 65535
    // and "host:" with no digits are rejected.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    authority.resize(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  host = authority;
  // A host containing whitespace or '@' makes the whole URL fail.
  return !host.empty() && host.find_first_of(" \t\r\n@") == std::string::npos;
}

TASHttpResult THttpTransport::Post(const TASHttpRequest& request) {
  TASHttpRequest current = request;
  // hop counts the redirects followed. Past kActiveSyncMaxRedirects, the redirect answer itself is
  // returned.
  for (int hop = 0;; ++hop) {
    std::string location;
    TASHttpResult result = PostOnce(current, location);
    bool redirect = result.status == 301 || result.status == 302 || result.status == 307 || result.status == 308;
    if (!redirect || location.empty() || hop >= kActiveSyncMaxRedirects) return result;
    // A path-only Location is joined to the scheme and authority of the current URL. The first
    // split only checks that this URL parses.
    if (location[0] == '/') {
      bool tls = false;
      std::string host, target;
      uint16_t port = 0;
      if (!SplitActiveSyncUrl(current.url, tls, host, port, target)) return result;
      size_t pathStart = current.url.find('/', current.url.find("://") + 3);
      location = current.url.substr(0, pathStart) + location;
    }
    bool nextTls = false;
    std::string host, target;
    uint16_t port = 0;
    if (!SplitActiveSyncUrl(location, nextTls, host, port, target)) return result;
    if (current.useTls && !nextTls) {
      result.error = "redirect from https to http refused: " + location;
      return result;
    }
    // The credentials are for the server they were given for, not for
    // wherever it points.
    if (Authority(location) != Authority(current.url))
      std::erase_if(current.headers,
                    [](const auto& h) { return strcasecmp(h.first.c_str(), "Authorization") == 0; });
    // Once Authorization is dropped it stays dropped for later hops, because current.headers is
    // changed in place.
    current.url = location;
    current.useTls = nextTls;
  }
}

// Each attempt uses a new client, so host, port, TLS and proxy follow the URL it is given.
TASHttpResult THttpTransport::PostOnce(const TASHttpRequest& request, std::string& location) {
  TASHttpResult result;
  bool tls = false;
  std::string host, target;
  uint16_t port = 0;
  if (!SplitActiveSyncUrl(request.url, tls, host, port, target)) {
    result.error = "bad URL: " + request.url;
    return result;
  }
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  client->SetHost(host);
  client->SetPort(port);
  client->SetUseSSL(tls);
  client->SetTimeout(timeoutMs_);
  client->SetLabel("ActiveSync");
  client->SetMaxBodySize(kActiveSyncMaxAnswerBytes);
  TRefPtr<INetProxyInfo> proxy;
  if (request.proxy.autoDetect) {
    // The discovery is asked for the plain-HTTP proxy of the server's name.
    proxy = GetProxyForUrl("http://" + Lower(host));
    // A detected proxy without a host means a direct connection.
    if (proxy && proxy->GetHost().empty()) proxy.reset();
  } else if (!request.proxy.host.empty()) {
    proxy = CreateNetProxyInfo(PROXY_HTTP, request.proxy.host, request.proxy.port, request.proxy.username,
                               request.proxy.password);
  }
  client->SetProxy(proxy);

  TRefPtr<IHTTPRequest> http = client->NewRequest();
  http->SetMethod(hmPost);
  http->SetVersion("1.1");
  http->SetURI(target);
  TRefPtr<IHTTPHeaders> headers = http->GetHeaders();
  // Proxy-Connection is removed before the request's own headers are copied in.
  headers->Remove("Proxy-Connection");
  for (const auto& [name, value] : request.headers) headers->SetValue(name, value);
  headers->SetContentLength(static_cast<int64_t>(request.body.size()));
  http->SetBody(CreateStreamBuffer(request.body));

  TRefPtr<IHTTPResponse> response;
  bool ok = client->SendRequest(http.get(), response);
  if (response && !response->GetStatusLine().empty()) {
    int code = response->GetStatusCode();
    // A status of zero or less is stored as -1.
    result.status = code > 0 ? code : -1;
    result.body = ReadAll(response->GetBody());
    TRefPtr<IHTTPHeaders> answerHeaders = response->GetHeaders();
    location = answerHeaders->GetValue("Location");
    for (int i = 0; i < answerHeaders->GetCount(); ++i)
      result.headers.emplace_back(answerHeaders->GetName(i), answerHeaders->GetValueAt(i));
  }
  if (!ok) {
    result.error = client->GetLastErrorText();
  } else if (result.status < 200 || result.status > 299) {
    result.error = "HTTP " + (response ? response->GetStatusLine() : std::string("?"));
  }
  return result;
}

std::unique_ptr<IASTransport> CreateDefaultTransport() { return std::make_unique<THttpTransport>(); }
