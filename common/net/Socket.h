// The socket handler: the one object through which every TCP connection of
// the tray program passes. It owns one POSIX socket, resolves a list of host
// names, connects directly or through an HTTP CONNECT, SOCKS4 or SOCKS5
// proxy, switches to TLS on request, sends and receives, keeps a push-back
// buffer of bytes to be read before the socket, and keeps the last error as a
// code (see SocketErrors.h) and a text. Higher layers (TCP stream, HTTP, the
// mail bridges) never call the socket API themselves.
//
// A handler is used by one thread at a time; only its listener list is
// locked. Failures never throw: operations return false / a count and leave
// GetLastError and GetLastErrorText set.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "Interface.h"
#include "NetProxyInfo.h"
#include "SocketErrors.h"

// Read, write and connect time-out of every socket whose owner did not set
// one: long enough for a slow mail server, short enough that a dead peer
// does not hang a bridge or a sync thread forever.
constexpr int kDefaultSocketTimeoutMs = 60000;

// TLS methods a handler can ask for. Every value negotiates TLS 1.2 or
// newer; the numbers are kept so that stored settings keep their meaning.
enum TSSLVersion : uint8_t { sslvSSLv2 = 0, sslvSSLv23 = 1, sslvSSLv3 = 2, sslvTLSv1 = 3 };

// One socket address (IPv4 or IPv6) with its port, as datagram operations
// take and give it.
struct TSocketAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  bool IsEmpty() const { return Length == 0; }
  int Family() const { return Length == 0 ? AF_UNSPEC : Storage.ss_family; }
  // "a.b.c.d" for IPv4, the usual colon form for IPv6, empty when unset.
  std::string AddressText() const;
  uint16_t Port() const;
  void SetPort(uint16_t port);
  // From an IPv4 address in network byte order.
  static TSocketAddress FromIPv4(uint32_t addressNetOrder, uint16_t port);
  // Parses a numeric IPv4 or IPv6 address; false for anything else.
  static bool FromNumeric(const std::string& text, uint16_t port, TSocketAddress& out);
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&Storage); }

  friend bool operator==(const TSocketAddress& a, const TSocketAddress& b);
};

class ISocketHandler;

// Told the result of every Connect of a handler it was added to.
class IConnectionListener : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{8E0B6A55-2C4D-4F6B-9A57-3C1E7D2B9F10}");
  // Called on the connecting thread, with the handler's listener lock held:
  // do not add or remove listeners of the same handler from here.
  virtual void ConnectionChanged(ISocketHandler* handler, bool connected) = 0;
};

class ISocketHandler : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{3F7A2C91-6B0E-4D8A-B1C5-2E9F4A7D6C03}");

  // The host text: one or more host names or numeric addresses, one per line.
  virtual std::string GetHost() = 0;
  // The current peer address as text ("a.b.c.d"); when there is none but a
  // current host name is known, that name is resolved and its first address
  // given. Empty when still none. May block on a name lookup.
  virtual std::string GetIPAddress() = 0;
  // The host line being tried or connected; if empty, a reverse lookup of
  // the current address; if still empty, GetIPAddress. May block.
  virtual std::string GetHostName() = 0;
  // Port of the peer to connect to, or to bind.
  virtual uint16_t GetPort() = 0;
  // A socket exists and is connected.
  virtual bool IsConnected() = 0;
  // The push-back buffer holds bytes, or the socket is readable right now
  // (a zero-wait poll). Never blocks.
  virtual bool HasData() = 0;
  // Last error: 0 none, a socket error code (SocketErrors.h), a TLS error
  // code, or kErrorDescribedByText (-3, the text says it all).
  virtual int GetLastError() = 0;
  // Empty for no error; the stored text for -3; the TLS error text for TLS
  // codes; otherwise the message of the socket error code.
  virtual std::string GetLastErrorText() = 0;
  virtual bool GetUseSSL() = 0;
  virtual uint8_t GetSSLMethod() = 0;
  // The socket descriptor, -1 when there is none.
  virtual int GetHandle() = 0;
  // The proxy for the next Connect; null for a direct connection.
  virtual TRefPtr<INetProxyInfo> GetProxy() = 0;
  // Current read/write/connect time-out in milliseconds (0: wait forever).
  // Before the socket exists: the value set for it, else 0; afterwards the
  // value in force (kDefaultSocketTimeoutMs when none was set).
  virtual int GetTimeout() = 0;
  // What the proxy answered the tunnel request of the last Connect: the
  // HTTP status of the CONNECT, or the SOCKS reply code (SOCKS5 REP, SOCKS4
  // CD); -1 when no proxy answered one (direct connection, proxy not
  // reached, answer cut short).
  virtual int GetProxyAnswer() = 0;

  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(uint16_t port) = 0;
  // Switching TLS off shuts a running TLS session down (the TCP connection
  // stays open).
  virtual void SetUseSSL(bool useSSL) = 0;
  // Also passed on to an existing TLS session.
  virtual void SetSSLMethod(uint8_t method) = 0;
  // Proxy for the next Connect; null or an empty host means direct.
  virtual void SetProxy(const TRefPtr<INetProxyInfo>& proxy) = 0;
  // Sets the read, write and connect time-out (0: wait forever). Without a
  // socket the value is kept and applied when the socket is created or taken
  // over from a proxy tunnel.
  virtual void SetTimeout(int milliseconds) = 0;

  // Creates a socket (SOCK_STREAM or SOCK_DGRAM, protocol 0 usually) if
  // there is none, IPv4 unless a later connect needs IPv6, and applies the
  // pending time-out. False (error recorded) when the system refuses.
  virtual bool CreateSocket(int type, int protocol) = 0;
  // Connects to the first host line and address that answers, directly or
  // through the proxy, then runs the TLS handshake when use-TLS is set, and
  // tells the listeners. On a handler already connected only the TLS step
  // and the listeners run again. Blocks up to the time-out per attempt.
  virtual bool Connect() = 0;
  // Creates a stream socket if needed and binds it to the first address of
  // the host text that binds (any address when the host text is empty), at
  // the handler's port (0 picks a free one; GetPort then reports it).
  virtual bool Bind() = 0;
  // Creates a stream socket if needed and listens.
  virtual bool Listen(int backlog) = 0;
  // Waits (up to the time-out) for one connection and wraps it in a new,
  // connected handler; null on failure with the error recorded.
  virtual TRefPtr<ISocketHandler> Accept() = 0;
  // Shuts a TLS session down, closes the socket and empties the push-back
  // buffer; the handler may connect again. False when there was no socket
  // or the close failed.
  virtual bool Close() = 0;
  virtual void ClearPushBack() = 0;
  // Sends all `length` bytes (through TLS when on); returns how many went
  // out, -1 without a socket or for a non-positive length. A lost
  // connection closes the handler. Blocks up to the time-out.
  virtual int Send(const void* data, int length) = 0;
  // Returns up to `size` bytes: from the push-back buffer first, otherwise
  // one read from the socket (or TLS). 0 when the peer closed (error 10054,
  // handler closed), negative on errors; a time-out (10060) closes too.
  virtual int Receive(void* buffer, int size) = 0;
  // Datagram send to each address of `hostText` at the handler's port until
  // one takes the whole length; returns the bytes sent (-1 on failure).
  virtual int SendTo(const void* data, int length, const std::string& hostText) = 0;
  // One datagram send to `address`.
  virtual int SendToAddress(const void* data, int length, const TSocketAddress& address) = 0;
  // Receives one datagram that comes from one of the addresses of
  // `hostText` (others are dropped, at most one per address is waited for).
  virtual int ReceiveFrom(void* buffer, int size, const std::string& hostText) = 0;
  // One datagram receive; `address` gets the sender. 0 bytes clears the
  // connected flag.
  virtual int ReceiveFromAddress(void* buffer, int size, TSocketAddress& address) = 0;
  // Appends bytes that the next Receive calls return before the socket's;
  // returns `length`.
  virtual int PushBack(const void* data, int length) = 0;
  // Adds a listener (held by reference); false if it was already there.
  virtual bool AddListener(IConnectionListener* listener) = 0;
  // False if it was not there.
  virtual bool RemoveListener(IConnectionListener* listener) = 0;
};

// A handler for a new socket (handle -1) or wrapping an accepted socket,
// which then starts connected. The handler owns the descriptor from now on.
TRefPtr<ISocketHandler> CreateSocketHandler(int handle = -1);
