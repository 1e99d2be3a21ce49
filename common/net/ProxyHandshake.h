// The three proxy handshakes (HTTP CONNECT, SOCKS4, SOCKS5) as byte
// machines: each says what to send, how much it may read next, and decides
// on the bytes it is fed. They never touch a socket, so tables of byte
// sequences test them; RunProxyHandshake (ProxyTunnel.cpp) drives them over
// a socket handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class THandshakeStep { Continue, Succeeded, Failed };

class TProxyHandshake {
 public:
  TProxyHandshake() = default;
  TProxyHandshake(const TProxyHandshake&) = delete;
  TProxyHandshake& operator=(const TProxyHandshake&) = delete;
  virtual ~TProxyHandshake() = default;

  // Bytes to send before the next read; empty when there is nothing to send.
  std::string TakeOutput();
  // Most bytes the next read may take. SOCKS answers have known lengths, so
  // no byte of the tunnel is read; an HTTP answer is read in pieces and
  // Feed reports how much of a piece belongs to it.
  virtual size_t BytesWanted() const = 0;
  // Feeds received bytes (at most BytesWanted); `used` tells how many were
  // part of the handshake (the rest already belongs to the tunnel).
  virtual THandshakeStep Feed(const char* data, size_t length, size_t& used) = 0;

  // The user-facing failure text, empty when the answer explains nothing.
  const std::string& ErrorText() const { return errorText_; }
  // What failed and with what, for the log. Never holds a password.
  const std::string& LogText() const { return logText_; }
  // After a failure: other targets through the same proxy would fail the
  // same way (authentication), so the caller stops.
  bool GiveUp() const { return giveUp_; }
  // The proxy's answer to the tunnel request: the HTTP status code of a
  // CONNECT, the SOCKS reply code (SOCKS5 REP, SOCKS4 CD); -1 before one
  // came. Callers tell "the proxy refuses this target" from other failures
  // by it.
  int AnswerCode() const { return answerCode_; }

 protected:
  THandshakeStep Fail(const std::string& logText, const std::string& errorText = {});

  std::string output_;
  std::string errorText_;
  std::string logText_;
  bool giveUp_ = false;
  int answerCode_ = -1;
};

// Fixed texts of the proxy failures.
extern const char* const kSocksAuthFailedText;      // "Failure to authenticate on SOCKS server."
extern const char* const kProxyUnknownErrorText;    // "Unknown Error."
extern const char* const kSocksWrongVersionText;    // a reply with another protocol's version byte

// "CONNECT host:port HTTP/1.1" with the usual request headers and, when a
// user name is given, Basic proxy authorisation. 2xx opens the tunnel;
// anything else fails with the answer's header lines, an empty line and its
// body as the error text. Only the first kMaxRefusalBodyLength bytes of a
// refusal's body are read: it is an explanation for the log, and the
// connection is dropped after a refusal anyway.
class THttpConnectHandshake : public TProxyHandshake {
 public:
  THttpConnectHandshake(const std::string& host, uint16_t port, const std::string& userName,
                        const std::string& password);
  size_t BytesWanted() const override;
  THandshakeStep Feed(const char* data, size_t length, size_t& used) override;

  int StatusCode() const { return statusCode_; }
  // Longest answer head accepted; a proxy sending more is not one.
  static constexpr size_t kMaxHeadLength = 64 * 1024;
  static constexpr int64_t kMaxRefusalBodyLength = 16 * 1024;

 private:
  THandshakeStep Decide();

  std::string target_;
  std::string head_;
  std::string headerText_;
  std::string body_;
  bool headDone_ = false;
  int64_t bodyLeft_ = 0;
  int statusCode_ = 0;
};

// SOCKS4 CONNECT to an IPv4 address (network byte order) with a user id.
class TSocks4Handshake : public TProxyHandshake {
 public:
  TSocks4Handshake(uint32_t addressNetOrder, uint16_t port, const std::string& userName);
  size_t BytesWanted() const override { return kReplyLength - reply_.size(); }
  THandshakeStep Feed(const char* data, size_t length, size_t& used) override;

  static constexpr size_t kReplyLength = 8;

 private:
  std::string target_;
  std::string reply_;
};

// SOCKS5 (RFC 1928) with no authentication or user name/password
// (RFC 1929); the target always goes as a domain name, resolved by the proxy.
class TSocks5Handshake : public TProxyHandshake {
 public:
  TSocks5Handshake(const std::string& host, uint16_t port, const std::string& userName,
                   const std::string& password);
  size_t BytesWanted() const override { return wanted_ - reply_.size(); }
  THandshakeStep Feed(const char* data, size_t length, size_t& used) override;

  // Longest user name, password and host name the protocol can carry.
  static constexpr size_t kMaxFieldLength = 255;

 private:
  enum class TState { MethodReply, AuthReply, ConnectReply, BoundAddress, Done };
  void Enter(TState state, size_t wanted);
  THandshakeStep OnReply();
  THandshakeStep SendConnectRequest();

  std::string host_;
  uint16_t port_;
  std::string userName_;
  std::string password_;
  uint8_t method_;
  TState state_ = TState::MethodReply;
  size_t wanted_ = 2;
  std::string reply_;
};

// Socks5ReplyRestLength: bytes of a CONNECT reply after its first five,
// from the address type (byte 3) and byte 4 (the domain length for type 3).
size_t Socks5ReplyRestLength(uint8_t addressType, uint8_t fifthByte);
// Text for a SOCKS5 reply code (REP), empty for unknown codes.
std::string Socks5ReplyText(uint8_t rep);
// Text for a SOCKS4 reply code (CD), empty for unknown codes.
std::string Socks4ReplyText(uint8_t cd);
// Base64 of `bytes` on one line (proxy authorisation).
std::string Base64SingleLine(const std::string& bytes);
