/*
 * Sends HTTP requests one connection at a time: SendRequest connects, adds a Host header when an
 * HTTP/1.1 request lacks one, lets the protocol write the request and read the response, then
 * disconnects whether or not that succeeded.
 */
#include "HTTPClient.h"

#include "LogFile.h"
#include "StringUtils.h"

std::string THTTPClient::HostHeaderValue() {
  std::string host = socket_->GetHost();
  // Only the first line of the host text is used, since further lines are fallback hosts of the
  // same service.
  host = TrimText(host.substr(0, host.find('\n')));
  // An IPv6 literal gets brackets so its colons are not read as a port: "::1" on port 8080 gives
  // "[::1]:8080".
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  uint16_t port = socket_->GetPort();
  uint16_t usual = socket_->GetUseSSL() ? 443 : 80;
  // The default port is left out: TLS on 443 or plain on 80 gives just the host.
  return port == usual ? host : host + ":" + std::to_string(port);
}

bool THTTPClient::SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) {
  response.reset();
  if (!request) return false;
  if (!Connect()) return false;
  // HTTP/1.1 servers reject a request without Host.
  TRefPtr<IHTTPHeaders> headers = request->GetHeaders();
  std::string version = AsciiUpper(TrimText(request->GetVersion()));
  if ((version == "1.1" || version == "HTTP/1.1") && headers->IndexOf("Host") < 0) headers->SetHost(HostHeaderValue());
  bool ok = protocol_->SendRequest(request, response);
  Disconnect();
  return ok;
}

TRefPtr<IHTTPClient> CreateHTTPClient() { return TRefPtr<IHTTPClient>(new THTTPClient()); }
