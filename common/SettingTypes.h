// Plain records of the settings store that other layers (network stack,
// speed-up servers, windows) pass around without needing the store itself.
#pragma once

#include <cstdint>
#include <string>

// Protocol indexes of the speed-up servers.
constexpr int kProtocolEsmtp = 0;
constexpr int kProtocolPop3 = 1;

// One speed-up protocol's upstream server and local port.
struct TProxyServerSetting {
  std::string ServerHost;
  int ServerPort = 0;
  bool ServerUseSSL = true;
  int ProxyServerPort = 0;
  // Never stored. With 20 (a Windows default) the queue overflowed when a
  // few hundred clients connected at once, and the kernel held them back
  // for many seconds.
  int ListenBacklog = 1024;
  int AcceptTimeout = 100;   // milliseconds per accept turn; never stored
};

// The user's network proxy choice.
enum TProxySettingType : uint8_t { PROXY_SETTING_NONE = 0, PROXY_SETTING_SYSTEM = 1, PROXY_SETTING_CUSTOM = 2 };
enum TProxyKind : uint8_t { PROXY_HTTP = 0, PROXY_SOCKS4 = 1, PROXY_SOCKS5 = 2 };

struct TNetProxySetting {
  uint8_t SettingType = PROXY_SETTING_SYSTEM;
  uint8_t ProxyType = PROXY_SOCKS4;
  std::string Server;
  int Port = 0;
  std::string UserID;
  std::string Password;
};

// Byte counts of one speed-up protocol (one session, or the stored totals).
struct TTrafficCounters {
  int64_t ToClient = 0;
  int64_t FromClient = 0;
  int64_t ToServer = 0;
  int64_t FromServer = 0;
};
