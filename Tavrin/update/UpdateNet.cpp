/*
 * Parses host settings and http or https addresses into a server address, builds the Host header
 * text, picks the proxy and sends one request whose answer body is read whole into memory.
 * ParseHttpUrl hands the authority to ParseHostSetting with the scheme's usual port as the
 * default. HostHeaderFor feeds both the request's Host header and the address given to the system
 * proxy lookup. SendPlainRequest makes a new client for each call and enforces `maxBody` and the
 * caller's progress callback by closing the socket from inside the client's progress callback.
 */
#include "UpdateNet.h"

#include <cctype>

#include "CancelSignal.h"
#include "HTTPClient.h"
#include "KeyValueList.h"
#include "LogFile.h"
#include "StreamBuffer.h"

namespace {

// Accepts one to five decimal digits with a value from 1 to 65535; "0", "65536" and "+80" are
// refused, and `port` changes only on success.
bool ParsePortText(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Bytes of 0x80 and above pass, so UTF-8 text is not refused here.
bool HasBlankOrControl(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

bool ParseHostSetting(const std::string& setting, uint16_t defaultPort, TServerAddress& address) {
  std::string text = TrimText(setting);
  if (text.empty() || HasBlankOrControl(text)) return false;
  // Starting from a copy keeps the caller's other fields, such as useSSL, and leaves `address`
  // untouched on any failure.
  TServerAddress parsed = address;
  parsed.port = defaultPort;
  if (text[0] == '[') {
    size_t close = text.find(']');
    // close == 1 is "[]", an empty host.
    if (close == std::string::npos || close == 1) return false;
    parsed.host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    // After the bracket only ":port" may follow: "[::1]x" and "[::1]:" both fail.
    if (!rest.empty() && (rest[0] != ':' || !ParsePortText(rest.substr(1), parsed.port))) return false;
  } else {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
      parsed.host = text;
    } else if (text.find(':', colon + 1) != std::string::npos) {
      parsed.host = text;  // a bare IPv6 address
    } else {
      parsed.host = text.substr(0, colon);
      if (!ParsePortText(text.substr(colon + 1), parsed.port)) return false;
    }
  }
  // Also checked for bracketed hosts, so no path, query, fragment or user part can end up in the
  // host.
  if (parsed.host.empty() || parsed.host.find_first_of("/?#@") != std::string::npos) return false;
  address = parsed;
  return true;
}

bool ParseHttpUrl(const std::string& url, TServerAddress& server, std::string& target) {
  std::string text = TrimText(url);
  if (HasBlankOrControl(text)) return false;
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return false;
  std::string scheme = AsciiLower(text.substr(0, schemeEnd));
  TServerAddress parsed;
  if (scheme == "http") {
    parsed.useSSL = false;
  } else if (scheme == "https") {
    parsed.useSSL = true;
  } else {
    return false;
  }
  std::string rest = text.substr(schemeEnd + 3);
  size_t fragment = rest.find('#');
  // The fragment is cut first, so a '/' or '?' inside it never starts the path.
  if (fragment != std::string::npos) rest.resize(fragment);
  size_t pathStart = rest.find_first_of("/?");
  std::string authority = rest.substr(0, pathStart);
  if (authority.find('@') != std::string::npos) return false;
  if (!ParseHostSetting(authority, parsed.useSSL ? 443 : 80, parsed)) return false;
  std::string path = pathStart == std::string::npos ? std::string("/") : rest.substr(pathStart);
  if (path[0] == '?') path = "/" + path;
  server = parsed;
  target = path;
  return true;
}

std::string HostHeaderFor(const TServerAddress& server) {
  // A host holding ':' can only be an IPv6 address, which needs brackets here.
  std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  uint16_t usual = server.useSSL ? 443 : 80;
  // Example: http on 8080 gives "h:8080"; https on 443 gives just "h".
  return server.port == usual ? host : host + ":" + std::to_string(server.port);
}

TRefPtr<INetProxyInfo> ReportProxyFor(const TNetProxySetting& setting, const TServerAddress& server) {
  if (setting.SettingType == PROXY_SETTING_CUSTOM && setting.ProxyType == PROXY_HTTP && !setting.Server.empty())
    return CreateNetProxyInfo(PROXY_HTTP, setting.Server, static_cast<uint16_t>(setting.Port), setting.UserID,
                              setting.Password);
  // The lookup gets only the scheme and host part, never the path.
  return GetProxyForUrl((server.useSSL ? "https://" : "http://") + HostHeaderFor(server));
}

bool SendPlainRequest(const TServerAddress& server, const TRefPtr<INetProxyInfo>& proxy, int method,
                      const std::string& target, const std::string& body, int64_t maxBody, int timeoutMs,
                      THttpExchange& answer, std::string& error, const TTransferProgress& progress) {
  // Reset first, so a failure never leaves an earlier answer behind.
  answer = THttpExchange();
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  client->SetHost(server.host);
  client->SetPort(server.port);
  client->SetUseSSL(server.useSSL);
  if (server.useSSL) client->SetSSLMethod(kReportSSLMethod);
  client->SetProxy(proxy);
  client->SetTimeout(timeoutMs);

  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetMethod(method);
  request->SetVersion("1.0");
  request->SetURI(target);
  TRefPtr<IHTTPHeaders> headers = request->GetHeaders();
  headers->SetHost(HostHeaderFor(server));
  headers->SetAccept("text/html, */*");
  headers->SetProxyConnection("");
  if (!body.empty()) request->SetBody(CreateStreamBuffer(body));
  // Sent even for an empty body, as 0.
  headers->SetContentLength(static_cast<int64_t>(body.size()));

  // The body is held in memory: a peer that sends more than the caller can
  // use is cut off as soon as it says so or does it.
  std::string stopReason;
  // Taken before sending so the progress callback can cut the connection.
  TRefPtr<ISocketHandler> socket = client->GetSocket();
  client->SetProgress([&](int64_t received, int64_t expected) {
    // After a stop, later calls change nothing.
    if (!stopReason.empty()) return;
    // `expected` is -1 when unknown, so then only the received count is checked.
    if (received > maxBody || expected > maxBody)
      stopReason = "the answer is larger than " + std::to_string(maxBody) + " bytes";
    else if (progress && !progress(received, expected))
      stopReason = "stopped";
    if (!stopReason.empty()) socket->Close();
  });

  TRefPtr<IHTTPResponse> response;
  bool sent = client->SendRequest(request.get(), response);
  // Checked before `sent`: closing the socket makes sending fail, and the client's own error text
  // would hide the reason.
  if (!stopReason.empty()) {
    error = stopReason;
    return false;
  }
  if (!sent || !response) {
    error = client->GetLastErrorText();
    if (error.empty()) error = "no answer";
    if (DeadlinePassed()) error = "no complete answer in the time allowed (" + error + ")";
    return false;
  }
  answer.status = response->GetStatusCode();
  answer.location = TrimText(response->GetHeaders()->GetLocation());
  TRefPtr<IStream2> answerBody = response->GetBody();
  // Tells an answer without body apart from an empty one.
  answer.hasBody = answerBody != nullptr;
  if (answerBody) answer.body = ReadWholeStream(answerBody.get());
  return true;
}
