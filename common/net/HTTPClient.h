// The HTTP client: a socket handler, a TCP stream over it and an HTTP
// protocol over that, bundled so that a caller sets host, port, TLS, proxy
// and time-out and sends requests. Each SendRequest opens its own
// connection (directly or through the proxy, with TLS when asked) and closes
// it before returning: one request per connection.
#pragma once

#include <string>

#include "HTTPProtocol.h"
#include "Interface.h"
#include "Socket.h"
#include "TCPStream.h"

class ITCPClient : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{71D3B6E8-2A05-4C9F-B47E-E8C1035A9D62}");
  virtual std::string GetHost() = 0;
  virtual uint16_t GetPort() = 0;
  virtual bool IsConnected() = 0;
  // Kept for the slot order; always 0.
  virtual int GetReserved() = 0;
  // Why the last connect or request failed: the connect failure, else the protocol's text, else the socket's.
  virtual std::string GetLastErrorText() = 0;
  virtual bool GetUseSSL() = 0;
  virtual uint8_t GetSSLMethod() = 0;
  virtual TRefPtr<INetProxyInfo> GetProxy() = 0;
  virtual int GetTimeout() = 0;
  virtual std::string GetLabel() = 0;
  virtual std::string GetNote() = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(uint16_t port) = 0;
  // Kept for the slot order; has no effect.
  virtual void SetReserved(int value) = 0;
  virtual void SetUseSSL(bool useSSL) = 0;
  virtual void SetSSLMethod(uint8_t method) = 0;
  virtual void SetProxy(const TRefPtr<INetProxyInfo>& proxy) = 0;
  virtual void SetTimeout(int milliseconds) = 0;
  virtual void SetLabel(const std::string& label) = 0;
  virtual void SetNote(const std::string& note) = 0;
  // Connects the socket (proxy and TLS included); blocks up to the time-out.
  virtual bool Connect() = 0;
  // Drops buffered bytes and closes the socket.
  virtual void Disconnect() = 0;
  virtual void ResetStream() = 0;
};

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
  virtual TRefPtr<ISocketHandler> GetSocket() = 0;
};

class THTTPClient : public TInterfaced<IHTTPClient> {
 public:
  THTTPClient();

  std::string GetHost() override { return socket_->GetHost(); }
  uint16_t GetPort() override { return socket_->GetPort(); }
  bool IsConnected() override { return socket_->IsConnected(); }
  int GetReserved() override { return 0; }
  std::string GetLastErrorText() override;
  bool GetUseSSL() override { return socket_->GetUseSSL(); }
  uint8_t GetSSLMethod() override { return socket_->GetSSLMethod(); }
  TRefPtr<INetProxyInfo> GetProxy() override { return socket_->GetProxy(); }
  int GetTimeout() override { return socket_->GetTimeout(); }
  std::string GetLabel() override { return protocol_->GetLabel(); }
  std::string GetNote() override { return protocol_->GetNote(); }
  void SetHost(const std::string& host) override { socket_->SetHost(host); }
  void SetPort(uint16_t port) override { socket_->SetPort(port); }
  void SetReserved(int) override {}
  void SetUseSSL(bool useSSL) override { socket_->SetUseSSL(useSSL); }
  void SetSSLMethod(uint8_t method) override { socket_->SetSSLMethod(method); }
  void SetProxy(const TRefPtr<INetProxyInfo>& proxy) override { socket_->SetProxy(proxy); }
  void SetTimeout(int milliseconds) override { socket_->SetTimeout(milliseconds); }
  void SetLabel(const std::string& label) override { protocol_->SetLabel(label); }
  void SetNote(const std::string& note) override { protocol_->SetNote(note); }
  bool Connect() override;
  void Disconnect() override;
  void ResetStream() override { stream_->Reset(); }

  TRefPtr<IHTTPRequest> NewRequest() override { return CreateHTTPRequest(); }
  bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) override;
  void SetProgress(THTTPResponseReader::TProgress progress) override { protocol_->SetProgress(std::move(progress)); }
  TRefPtr<ISocketHandler> GetSocket() override { return socket_; }

 protected:
  ~THTTPClient() override;
  void* QueryOtherInterface(const TGuid& iid) override {
    if (iid == ITCPClient::IID) return static_cast<ITCPClient*>(this);
    return nullptr;
  }

 private:
  // "host" or "host:port" for the Host header: the first line of the host text.
  std::string HostHeaderValue();

  TRefPtr<ISocketHandler> socket_;
  TRefPtr<ITCPStream> stream_;
  TRefPtr<IHTTPProtocol> protocol_;
  std::string connectError_;
};

TRefPtr<IHTTPClient> CreateHTTPClient();
