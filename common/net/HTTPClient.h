// The HTTP client: a TCP client bundle (socket handler, TCP stream) with an
// HTTP protocol over it, so that a caller sets host, port, TLS, proxy
// and time-out and sends requests. Each SendRequest opens its own
// connection (directly or through the proxy, with TLS when asked) and closes
// it before returning: one request per connection.
#pragma once

#include <string>

#include "HTTPProtocol.h"
#include "Interface.h"
#include "Socket.h"
#include "TCPClient.h"
#include "TCPStream.h"

class IHTTPClient : public ITCPClient {
 public:
  static constexpr TGuid IID = MakeGuid("{C85A1F37-9B64-4E02-8D3C-6F7E29B041DA}");
  // A new request with the default headers.
  virtual TRefPtr<IHTTPRequest> NewRequest() = 0;
  // Connects, sends the request, reads the response, disconnects. True when
  // a complete response came back (any status); see GetLastErrorText otherwise.
  // An HTTP/1.1 request without Host gets one naming the server.
  virtual bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) = 0;
  // Told about response body bytes as they arrive (downloads with progress).
  virtual void SetProgress(THTTPResponseReader::TProgress progress) = 0;
  // Answers with a larger body fail (see IHTTPProtocol::SetMaxBodySize).
  virtual void SetMaxBodySize(int64_t bytes) = 0;
  virtual TRefPtr<ISocketHandler> GetSocket() = 0;
};

class THTTPClient : public TTCPClient<IHTTPClient, IHTTPProtocol> {
 public:
  THTTPClient() : TTCPClient(&CreateHTTPProtocol) {}

  TRefPtr<IHTTPRequest> NewRequest() override { return CreateHTTPRequest(); }
  bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) override;
  void SetProgress(THTTPResponseReader::TProgress progress) override { protocol_->SetProgress(std::move(progress)); }
  void SetMaxBodySize(int64_t bytes) override { protocol_->SetMaxBodySize(bytes); }
  TRefPtr<ISocketHandler> GetSocket() override { return socket_; }

 private:
  // "host" or "host:port" for the Host header: the first line of the host text.
  std::string HostHeaderValue();
};

TRefPtr<IHTTPClient> CreateHTTPClient();
