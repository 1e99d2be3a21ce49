// Built-in defaults of the speed-up servers: the service's accelerating
// upstream servers and the local ports the mail client is pointed at.
// Ports below 1024 need privileges here, so the local defaults are 1025 and
// 1110 instead of the classic 25 and 110.
#pragma once

#include "SettingTypes.h"

constexpr const char* kDefaultEsmtpHost = "smtp.zentra.example";
constexpr int kDefaultEsmtpPort = 465;
constexpr bool kDefaultEsmtpUseSSL = true;
constexpr int kDefaultEsmtpProxyPort = 1025;

constexpr const char* kDefaultPop3Host = "pop.zentra.example";
constexpr int kDefaultPop3Port = 995;
constexpr bool kDefaultPop3UseSSL = true;
constexpr int kDefaultPop3ProxyPort = 1110;

// The built-in setting of one protocol (kProtocolEsmtp or kProtocolPop3; any
// other index gives the POP3 one).
inline TProxyServerSetting DefaultServerSetting(int protocol) {
  TProxyServerSetting s;
  if (protocol == kProtocolEsmtp) {
    s.ServerHost = kDefaultEsmtpHost;
    s.ServerPort = kDefaultEsmtpPort;
    s.ServerUseSSL = kDefaultEsmtpUseSSL;
    s.ProxyServerPort = kDefaultEsmtpProxyPort;
  } else {
    s.ServerHost = kDefaultPop3Host;
    s.ServerPort = kDefaultPop3Port;
    s.ServerUseSSL = kDefaultPop3UseSSL;
    s.ProxyServerPort = kDefaultPop3ProxyPort;
  }
  return s;
}
