// A client connection bundle: one socket handler (created new), one TCP
// stream over it and one protocol over the stream, made by the subclass.
// The socket settings (host, port, TLS, proxy, time-out) pass straight to
// the handler.
#pragma once

#include <string>

#include "Interface.h"
#include "KeyValueList.h"
#include "LogFile.h"
#include "Socket.h"
#include "StringUtils.h"
#include "TCPProtocol.h"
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

// `Iface` derives from ITCPClient; `ProtocolIface` from ITCPProtocol.
template <class Iface, class ProtocolIface>
class TTCPClient : public TInterfaced<Iface> {
 public:
  using TMakeProtocol = TRefPtr<ProtocolIface> (*)(const TRefPtr<ITCPStream>& stream);

  explicit TTCPClient(TMakeProtocol makeProtocol)
      : socket_(CreateSocketHandler(-1)), stream_(CreateTCPStream(socket_)), protocol_(makeProtocol(stream_)) {
    // A dead server must not hold the calling job forever.
    socket_->SetTimeout(kDefaultSocketTimeoutMs);
  }

  std::string GetHost() override { return socket_->GetHost(); }
  uint16_t GetPort() override { return socket_->GetPort(); }
  bool IsConnected() override { return socket_->IsConnected(); }
  int GetReserved() override { return 0; }
  std::string GetLastErrorText() override {
    return connectError_.empty() ? protocol_->GetLastErrorText() : connectError_;
  }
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

  bool Connect() override {
    connectError_.clear();
    if (socket_->Connect()) return true;
    std::string reason = socket_->GetLastErrorText();
    std::string hosts = TrimText(socket_->GetHost());
    for (char& c : hosts)
      if (c == '\r' || c == '\n') c = ',';
    connectError_ = Format("Connect %s:%u: %s", hosts.c_str(), socket_->GetPort(),
                           reason.empty() ? "failed" : reason.c_str());
    std::string label = protocol_->GetLabel();
    LogWarn((label.empty() ? std::string() : label + ": ") + connectError_);
    return false;
  }
  void Disconnect() override {
    stream_->Reset();
    socket_->Close();
  }
  void ResetStream() override { stream_->Reset(); }

 protected:
  ~TTCPClient() override {
    if (socket_->GetHandle() >= 0) Disconnect();
  }
  void* QueryOtherInterface(const TGuid& iid) override {
    if (iid == ITCPClient::IID) return static_cast<ITCPClient*>(this);
    return nullptr;
  }

  TRefPtr<ISocketHandler> socket_;
  TRefPtr<ITCPStream> stream_;
  TRefPtr<ProtocolIface> protocol_;
  std::string connectError_;
};
