// Plain records of the settings store that other layers (network stack,
// speed-up servers, windows) pass around without needing the store itself.
#pragma once

#include <cstdint>
#include <string>

// Protocol indexes of the speed-up servers.
constexpr int kProtocolEsmtp = 0;
constexpr int kProtocolPop3 = 1;

// One speed-up protocol's upstream server and local port.
// How long a mail bridge waits, in milliseconds, as the protocols say: a
// POP3 server may log an idle client out after 10 minutes at the earliest
// (RFC 1939); an SMTP client waits 5 minutes for the greeting and for the
// replies to MAIL, RCPT and the other commands, 2 minutes for DATA's, 3 per
// block of message data it sends and 10 for the reply after the end of the
// message, and an SMTP server waits 5 minutes for the client's next command
// (RFC 5321 4.5.3.2). A bridge stands for both ends, so it waits as long as
// each of them would. Never stored.
struct TBridgeTimeouts {
  int Connect = 60000;  // reaching the upstream server; mail programs wait about 100 s for a greeting
  int Pop3Idle = 10 * 60000;  // the client's next command and the server's replies
  int SmtpGreeting = 5 * 60000;
  int SmtpCommand = 5 * 60000;
  int SmtpDataStart = 2 * 60000;
  int SmtpDataBlock = 3 * 60000;
  int SmtpDataEnd = 10 * 60000;
  int SmtpClientIdle = 5 * 60000;
};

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
  TBridgeTimeouts Timeouts;  // never stored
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

// The local CardDAV server of the synced books (section "CardDAV"). Mail
// programs keep the port in every book's address and saved log-in, so a
// changed port breaks books already added.
constexpr int kDefaultCardDavPort = 6266;
struct TCardDavSetting {
  bool Enabled = true;
  int Port = kDefaultCardDavPort;  // 1..65535; other values read as the default
};
