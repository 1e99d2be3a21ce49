// The description of one proxy that a socket handler connects through, and
// the ways to obtain it: from the user's network proxy setting or from the
// system's proxy configuration (see NetProxy.h for the lookup itself).
#pragma once

#include <cstdint>
#include <string>

#include "Interface.h"
#include "SettingTypes.h"

// One proxy. An empty host means "no proxy" to every user of it.
class INetProxyInfo : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{C4D51E07-8A3B-4F29-9E6D-71B0A2C5F834}");
  virtual std::string GetHost() = 0;
  virtual uint16_t GetPort() = 0;
  // Empty: no authentication.
  virtual std::string GetUserName() = 0;
  virtual std::string GetPassword() = 0;
  // PROXY_HTTP (CONNECT tunnel), PROXY_SOCKS4 or PROXY_SOCKS5.
  virtual uint8_t GetProxyType() = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(uint16_t port) = 0;
  virtual void SetUserName(const std::string& userName) = 0;
  virtual void SetPassword(const std::string& password) = 0;
  virtual void SetProxyType(uint8_t proxyType) = 0;
};

// A plain record behind INetProxyInfo.
class TNetProxyInfo : public TInterfaced<INetProxyInfo> {
 public:
  TNetProxyInfo() = default;
  TNetProxyInfo(uint8_t proxyType, const std::string& host, uint16_t port, const std::string& userName = {},
                const std::string& password = {});

  std::string GetHost() override { return host_; }
  uint16_t GetPort() override { return port_; }
  std::string GetUserName() override { return userName_; }
  std::string GetPassword() override { return password_; }
  uint8_t GetProxyType() override { return proxyType_; }
  void SetHost(const std::string& host) override { host_ = host; }
  void SetPort(uint16_t port) override { port_ = port; }
  void SetUserName(const std::string& userName) override { userName_ = userName; }
  void SetPassword(const std::string& password) override { password_ = password; }
  void SetProxyType(uint8_t proxyType) override { proxyType_ = proxyType; }

 private:
  std::string host_;
  uint16_t port_ = 0;
  std::string userName_;
  std::string password_;
  uint8_t proxyType_ = PROXY_HTTP;
};

// A new proxy record.
TRefPtr<INetProxyInfo> CreateNetProxyInfo(uint8_t proxyType, const std::string& host, uint16_t port,
                                          const std::string& userName = {}, const std::string& password = {});

// The proxy for `target` (a URL or a host name) under `setting`: none for
// "no proxy"; the system proxy (GetProxyForUrl) for "use the system's";
// the setting's own server otherwise. Null means connect directly. May
// block while a proxy auto-configuration script is fetched.
TRefPtr<INetProxyInfo> MakeProxyInfo(const TNetProxySetting& setting, const std::string& target);

// The proxy for `target` under the current network proxy setting (see
// SetNetProxySettingSource). Null means connect directly.
TRefPtr<INetProxyInfo> ProxyForServer(const std::string& target);

// The system's proxy for `url` (a URL or a bare host name): the bypass
// list, then the static proxy list, then proxy auto-configuration. Null
// means connect directly. Reads the configuration afresh on every call.
TRefPtr<INetProxyInfo> GetProxyForUrl(const std::string& url);
