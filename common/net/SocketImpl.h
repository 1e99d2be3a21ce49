// TSocketHandler: the POSIX implementation of ISocketHandler.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostResolver.h"
#include "Socket.h"
#include "TlsSession.h"

class TProxyHandshake;

class TSocketHandler : public TInterfaced<ISocketHandler> {
 public:
  // `handle` -1 for a new handler, or a connected (accepted) socket that
  // the handler owns from now on.
  explicit TSocketHandler(int handle);

  std::string GetHost() override { return host_; }
  std::string GetIPAddress() override;
  std::string GetHostName() override;
  uint16_t GetPort() override { return port_; }
  bool IsConnected() override { return socket_ != -1 && connected_; }
  bool HasData() override;
  int GetLastError() override { return lastError_; }
  std::string GetLastErrorText() override;
  bool GetUseSSL() override { return useSSL_; }
  uint8_t GetSSLMethod() override { return sslMethod_; }
  int GetHandle() override { return socket_; }
  TRefPtr<INetProxyInfo> GetProxy() override { return proxy_; }
  int GetTimeout() override;
  int GetProxyAnswer() override { return proxyAnswer_; }

  void SetHost(const std::string& host) override { host_ = host; }
  void SetPort(uint16_t port) override { port_ = port; }
  void SetUseSSL(bool useSSL) override;
  void SetSSLMethod(uint8_t method) override;
  void SetProxy(const TRefPtr<INetProxyInfo>& proxy) override { proxy_ = proxy; }
  void SetTimeout(int milliseconds) override;

  bool CreateSocket(int type, int protocol) override;
  bool Connect() override;
  bool Bind() override;
  bool Listen(int backlog) override;
  TRefPtr<ISocketHandler> Accept() override;
  bool Close() override;
  void ClearPushBack() override;
  int Send(const void* data, int length) override;
  int Receive(void* buffer, int size) override;
  int SendTo(const void* data, int length, const std::string& hostText) override;
  int SendToAddress(const void* data, int length, const TSocketAddress& address) override;
  int ReceiveFrom(void* buffer, int size, const std::string& hostText) override;
  int ReceiveFromAddress(void* buffer, int size, TSocketAddress& address) override;
  int PushBack(const void* data, int length) override;
  bool AddListener(IConnectionListener* listener) override;
  bool RemoveListener(IConnectionListener* listener) override;

 protected:
  ~TSocketHandler() override;

 private:
  // Creates a socket of `family` unless one of that family exists (an
  // unconnected socket of another family is replaced).
  bool EnsureSocket(int family, int type, int protocol);
  void ApplyTimeout();
  void SetError(int code) { lastError_ = code; }
  void SetErrorFromErrno(int err) { lastError_ = SocketErrorFromErrno(err); }
  void CheckConnectionLoss();
  void CloseDescriptor();
  // Connects the socket to `address`, waiting up to the time-out; returns
  // 0 or the error code.
  int ConnectAddress(const TSocketAddress& address);
  // WSAEINTR when the calling thread's stop signal (CancelSignal.h) is set.
  static int CancelledError();
  bool ConnectDirect();
  bool ConnectViaProxy();  // ProxyTunnel.cpp
  // Runs `handshake` for one target over `inner`; ProxyTunnel.cpp.
  bool RunTargetHandshake(TSocketHandler& inner, TProxyHandshake& handshake);
  bool StartTls();
  int ReceiveTls(void* buffer, int size);
  int SendTls(const char* data, int length);
  void NotifyListeners(bool connected);
  // Hands the socket and the unread bytes to another handler (a proxy
  // tunnel becoming its outer handler's socket).
  int DetachSocket(std::string& pushBack);
  int PendingPushBack() const { return static_cast<int>(pushBack_.size() - pushBackPos_); }

  uint16_t port_ = 0;
  std::string host_;
  TSocketAddress currentAddress_;
  std::string currentHostName_;
  std::string pushBack_;
  size_t pushBackPos_ = 0;
  std::string lastErrorText_;
  int lastError_ = 0;
  bool connected_ = false;
  bool useSSL_ = false;
  uint8_t sslMethod_ = sslvSSLv23;
  std::unique_ptr<TSSL> ssl_;
  TRefPtr<INetProxyInfo> proxy_;
  std::mutex listenersLock_;
  std::vector<TRefPtr<IConnectionListener>> listeners_;
  int timeout_ = 0;          // applied to the current socket
  int wantedTimeout_ = -1;   // set by SetTimeout; -1: the default
  int socket_ = -1;
  int socketType_ = SOCK_STREAM;
  int proxyAnswer_ = -1;
};
