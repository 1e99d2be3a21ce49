// Byte machines of the proxy handshakes.
#include "ProxyHandshake.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "StringUtils.h"

const char* const kSocksAuthFailedText = "Failure to authenticate on SOCKS server.";
const char* const kProxyUnknownErrorText = "Unknown Error.";
const char* const kSocksWrongVersionText = "The proxy server did not answer as a SOCKS server.";

// Hands the pending request bytes to the caller and leaves output_ empty, so each request is sent
// only once; a new one appears only after a reply moves the machine on.
std::string TProxyHandshake::TakeOutput() { return std::exchange(output_, {}); }

// Records both texts and returns Failed, so a caller can write "return Fail(...)" in one step;
// giveUp_ is set separately by the callers that need it.
THandshakeStep TProxyHandshake::Fail(const std::string& logText, const std::string& errorText) {
  logText_ = logText;
  errorText_ = errorText;
  return THandshakeStep::Failed;
}

std::string Base64SingleLine(const std::string& bytes) {
  // Base64 turns every 3 input bytes (rounded up) into 4 characters, and EVP_EncodeBlock also
  // writes a terminating zero, hence the extra byte: "a:b" (3 bytes) needs 4 characters and a
  // 5-byte buffer.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // The returned count leaves out that zero; a count of zero or less gives an empty string.
  return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

// ---------------------------------------------------------------- HTTP CONNECT

namespace {

std::string Trim(const std::string& s) {
  // Only spaces and tabs are trimmed; an all-blank string gives an empty one.
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct THeader {
  std::string Name;
  std::string Value;
};

// Header lines of an answer: names in lower case, continuation lines joined
// with one space, a repeated name keeps its first value.
std::vector<THeader> ParseHeaderLines(const std::vector<std::string>& lines) {
  std::vector<THeader> headers;
  THeader* last = nullptr;
  for (const std::string& line : lines) {
    // A line starting with a blank is a continuation of the header just added; it is dropped when
    // the previous line was malformed, nameless or a repeated name, because those leave last null.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (last) last->Value += " " + Trim(line);
      continue;
    }
    last = nullptr;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = LowerAscii(Trim(line.substr(0, colon)));
    if (name.empty()) continue;
    bool known = std::any_of(headers.begin(), headers.end(), [&](const THeader& h) { return h.Name == name; });
    if (known) continue;
    headers.push_back({name, Trim(line.substr(colon + 1))});
    last = &headers.back();
  }
  return headers;
}

// The status code of "HTTP/1.x 407 Reason"; 0 when there is none.
int ParseStatusCode(const std::string& statusLine) {
  std::string line = Trim(statusLine);
  // Example "HTTP/1.1 407 Proxy Authentication Required": the first space is at 8 and the second
  // at 12, so the code is "407". Without a reason phrase end is npos and the code runs to the
  // line's end. More than three characters or a non-digit give 0, which Decide treats as a
  // refusal.
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return 0;
  size_t end = line.find(' ', sp + 1);
  std::string code = line.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
  if (code.empty() || code.size() > 3 || !std::all_of(code.begin(), code.end(), IsDigit)) return 0;
  return std::stoi(code);
}

// inet_pton accepts only a numeric IPv6 address, so host names and IPv4 addresses stay
// unbracketed.
bool IsIPv6Literal(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

}  // namespace

THttpConnectHandshake::THttpConnectHandshake(const std::string& host, uint16_t port, const std::string& userName,
                                             const std::string& password) {
  // An IPv6 literal is bracketed so its colons are not read as the port separator: "::1" and 443
  // become "[::1]:443".
  target_ = (IsIPv6Literal(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
  output_ = "CONNECT " + target_ + " HTTP/1.1\r\n";
  output_ +=
      "Accept: */*\r\n"
      "User-Agent: Olvin-ZentraProxy\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "Content-Length: 0\r\n"
      "Connection: Keep-Alive\r\n";
  // Authorisation is added only for a non-empty user name; an empty password still gives "user:"
  // inside the Base64.
  if (!userName.empty()) output_ += "Proxy-Authorization: Basic " + Base64SingleLine(userName + ":" + password) + "\r\n";
  output_ += "\r\n";
}

size_t THttpConnectHandshake::BytesWanted() const {
  // Before the head ends, reads take up to 4096 bytes and Feed reports the surplus as unused;
  // afterwards only the remaining refusal body is wanted.
  if (headDone_) return static_cast<size_t>(std::min<int64_t>(bodyLeft_, 65536));
  return 4096;
}

THandshakeStep THttpConnectHandshake::Feed(const char* data, size_t length, size_t& used) {
  used = 0;
  if (!headDone_) {
    // Look for the empty line, possibly straddling the previous piece.
    size_t scanFrom = head_.size() >= 3 ? head_.size() - 3 : 0;
    head_.append(data, length);
    size_t end = std::string::npos;
    size_t endLength = 0;
    for (size_t i = scanFrom; i < head_.size(); ++i) {
      // The head ends at an empty line, either a bare "\n\n" or "\n\r\n" (the tail of "\r\n\r\n");
      // end is the index of its first "\n".
      if (head_.compare(i, 2, "\n\n") == 0) {
        end = i, endLength = 2;
        break;
      }
      if (head_.compare(i, 3, "\n\r\n") == 0) {
        end = i, endLength = 3;
        break;
      }
    }
    if (end == std::string::npos) {
      used = length;
      // Without a terminator every byte of the piece is taken into head_; beyond kMaxHeadLength
      // the answer is abandoned.
      if (head_.size() > kMaxHeadLength) return Fail("CONNECT " + target_ + ": proxy answer head too long");
      return THandshakeStep::Continue;
    }
    size_t headLength = end + endLength;
    // head_ holds earlier pieces plus this one, so the bytes past headLength are the unused tail
    // of this piece. Example: 10 bytes kept before, a 20-byte piece and headLength 25 give used =
    // 20 - (30 - 25) = 15.
    used = length - (head_.size() - headLength);
    // Keeping the "\n" at end makes every line, the last included, end with "\n", so the split
    // loop below always finds one.
    head_.resize(end + 1);
    headDone_ = true;

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < head_.size()) {
      size_t nl = head_.find('\n', start);
      std::string line = head_.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = nl + 1;
    }
    // The first line is the status line and the rest are headers; an empty head gives status 0.
    statusCode_ = lines.empty() ? 0 : ParseStatusCode(lines.front());
    answerCode_ = statusCode_;
    if (!lines.empty()) lines.erase(lines.begin());
    for (const THeader& h : ParseHeaderLines(lines)) {
      // headerText_ collects the normalised headers for a refusal's error text.
      headerText_ += h.Name + ": " + h.Value + "\r\n";
      if (h.Name == "content-length") {
        std::string v = h.Value;
        // Only plain digits count, fewer than 16 of them so stoll stays in range; any other value
        // means no body is read.
        bool digits = !v.empty() && v.size() < 16 && std::all_of(v.begin(), v.end(), IsDigit);
        bodyLeft_ = digits ? std::stoll(v) : 0;
      }
    }
    if (statusCode_ >= 200 && statusCode_ <= 299) bodyLeft_ = 0;  // the tunnel starts right after the head
    // Caps the read so a refusal takes at most kMaxRefusalBodyLength body bytes; the rest stays
    // unread.
    bodyLeft_ = std::min(bodyLeft_, kMaxRefusalBodyLength);
    // With no body to read the decision is made now, and everything after the head stays unused
    // for the caller.
    if (bodyLeft_ == 0) return Decide();
    // Moves past the head bytes so the same piece can also supply the start of the body.
    data += used;
    length -= used;
  }
  // Takes only what the body still lacks; used then counts the head and body bytes of this piece
  // together.
  size_t take = static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(length)));
  body_.append(data, take);
  bodyLeft_ -= static_cast<int64_t>(take);
  used += take;
  return bodyLeft_ == 0 ? Decide() : THandshakeStep::Continue;
}

THandshakeStep THttpConnectHandshake::Decide() {
  // Any 2xx opens the tunnel; anything else, status 0 included, fails with the headers, an empty
  // line and the body read as the error text.
  if (statusCode_ >= 200 && statusCode_ <= 299) return THandshakeStep::Succeeded;
  return Fail(Format("CONNECT %s: proxy answered %d", target_.c_str(), statusCode_),
              headerText_ + "\r\n" + body_);
}

// ---------------------------------------------------------------- SOCKS4

std::string Socks4ReplyText(uint8_t cd) {
  switch (cd) {
    case 91: return "Request rejected or failed";
    case 92: return "SOCKS server cannot connect to identd on the client";
    case 93: return "The client program and identd report different user-ids";
    default: return "";
  }
}

TSocks4Handshake::TSocks4Handshake(uint32_t addressNetOrder, uint16_t port, const std::string& userName) {
  char addr[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = addressNetOrder;
  inet_ntop(AF_INET, &a, addr, sizeof addr);
  // target_ is only the readable "a.b.c.d:port" for log texts; the request carries the raw address
  // bytes.
  target_ = std::string(addr) + ":" + std::to_string(port);
  output_.push_back(4);  // version
  output_.push_back(1);  // CONNECT
  // The port goes high byte first; the address is appended as given since it is already in network
  // order.
  output_.push_back(static_cast<char>(port >> 8));
  output_.push_back(static_cast<char>(port & 0xFF));
  output_.append(reinterpret_cast<const char*>(&addressNetOrder), 4);
  // The user id ends at its first zero byte on the wire, so stop there.
  output_ += userName.substr(0, std::min<size_t>(userName.find('\0'), 255));
  // This zero byte ends the user id; an empty user name sends just this byte.
  output_.push_back(0);
}

THandshakeStep TSocks4Handshake::Feed(const char* data, size_t length, size_t& used) {
  // BytesWanted is what the 8-byte reply still lacks, so no tunnel byte is taken even when more is
  // offered.
  used = std::min(length, BytesWanted());
  reply_.append(data, used);
  if (reply_.size() < kReplyLength) return THandshakeStep::Continue;
  auto cd = static_cast<uint8_t>(reply_[1]);
  answerCode_ = cd;
  // The reply's version byte is 0: anything else is not a SOCKS4 answer
  // (a SOCKS5 or HTTP proxy, say), whatever its second byte happens to be.
  if (reply_[0] != 0) {
    giveUp_ = true;
    return Fail(Format("SOCKS4 CONNECT %s: reply version %d, not 0", target_.c_str(), static_cast<uint8_t>(reply_[0])),
                kSocksWrongVersionText);
  }
  // Only code 90 opens the tunnel; any other fails with Socks4ReplyText, empty for codes it does
  // not know.
  if (cd == 90) return THandshakeStep::Succeeded;
  return Fail(Format("SOCKS4 CONNECT %s: proxy answered %d", target_.c_str(), cd), Socks4ReplyText(cd));
}

// ---------------------------------------------------------------- SOCKS5

std::string Socks5ReplyText(uint8_t rep) {
  // Indexed by the reply code; 0 has no failure text, and codes past the table give an empty
  // string.
  static const char* const texts[] = {
      "",
      "General SOCKS server failure.",
      "Connection not allowed by ruleset.",
      "Network unreachable.",
      "Host unreachable.",
      "Connection refused.",
      "TTL expired.",
      "Command not supported.",
      "Address type not supported.",
  };
  return rep < sizeof texts / sizeof texts[0] ? texts[rep] : "";
}

// The first five reply bytes are version, reply, reserved, address type and the first address
// byte, so each case is address length plus 2 port bytes minus that one byte: type 1 gives 4+2-1 =
// 5, type 4 gives 16+2-1 = 17. Any other type gives 0, ending the reply at five bytes.
size_t Socks5ReplyRestLength(uint8_t addressType, uint8_t fifthByte) {
  switch (addressType) {
    case 1: return 5;             // 3 more address bytes and the port
    case 4: return 17;            // 15 more address bytes and the port
    case 3: return fifthByte + 2u;  // the domain (its length was the fifth byte) and the port
    default: return 0;
  }
}

TSocks5Handshake::TSocks5Handshake(const std::string& host, uint16_t port, const std::string& userName,
                                   const std::string& password)
    : host_(host), port_(port), userName_(userName), password_(password), method_(userName.empty() ? 0 : 2) {
  // The greeting offers exactly one method, 0 without a user name and 2 with one; its 2-byte reply
  // (wanted_'s starting value) must choose it.
  output_ = std::string{5, 1, static_cast<char>(method_)};
}

// Clearing reply_ makes each reply start at index 0, which OnReply's byte offsets rely on; wanted_
// is the byte count of the next reply.
void TSocks5Handshake::Enter(TState state, size_t wanted) {
  state_ = state;
  wanted_ = wanted;
  reply_.clear();
}

THandshakeStep TSocks5Handshake::Feed(const char* data, size_t length, size_t& used) {
  used = std::min(length, BytesWanted());
  reply_.append(data, used);
  // A reply is acted on only when all wanted_ bytes are in; BytesWanted keeps a read from reaching
  // into the next stage.
  if (reply_.size() < wanted_) return THandshakeStep::Continue;
  return OnReply();
}

THandshakeStep TSocks5Handshake::SendConnectRequest() {
  // The host length must fit in its one length byte.
  if (host_.size() > kMaxFieldLength) return Fail("SOCKS5 CONNECT: host name longer than 255 bytes");
  // Address type 3 sends the host as a name; five reply bytes are read first because the address
  // type and length in them decide how much follows.
  output_ = std::string{5, 1, 0, 3};
  output_.push_back(static_cast<char>(host_.size()));
  output_ += host_;
  output_.push_back(static_cast<char>(port_ >> 8));
  output_.push_back(static_cast<char>(port_ & 0xFF));
  Enter(TState::ConnectReply, 5);
  return THandshakeStep::Continue;
}

THandshakeStep TSocks5Handshake::OnReply() {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(reply_[i]); };
  // Every reply starts with its version: 5, or 1 for the user name and
  // password sub-negotiation (RFC 1929). A proxy answering otherwise
  // speaks something else, and its other bytes mean nothing.
  uint8_t version = state_ == TState::AuthReply ? 1 : 5;
  // BoundAddress holds only the address tail, which has no version byte, and Done has no reply, so
  // neither is checked.
  if (state_ != TState::BoundAddress && state_ != TState::Done && byte(0) != version) {
    giveUp_ = true;
    return Fail(Format("SOCKS5 reply version %d, not %d", byte(0), version), kSocksWrongVersionText);
  }
  switch (state_) {
    case TState::MethodReply: {
      // The proxy must accept the one method offered, and 0xFF fails as well; giveUp_ is set
      // because the same credentials would fail for every target.
      if (byte(1) != method_ || byte(1) == 0xFF) {
        giveUp_ = true;
        return Fail(Format("SOCKS5 greeting: server chose method %02X", byte(1)), kSocksAuthFailedText);
      }
      if (method_ == 0) return SendConnectRequest();
      if (userName_.size() > kMaxFieldLength || password_.size() > kMaxFieldLength) {
        giveUp_ = true;
        return Fail("SOCKS5 authentication: user name or password longer than 255 bytes", kSocksAuthFailedText);
      }
      // The sub-negotiation sends version 1, then the user name and the password, each after its
      // length byte; its 2-byte reply has the status in byte 1.
      output_ = std::string{1, static_cast<char>(userName_.size())} + userName_;
      output_.push_back(static_cast<char>(password_.size()));
      output_ += password_;
      Enter(TState::AuthReply, 2);
      return THandshakeStep::Continue;
    }
    case TState::AuthReply:
      if (byte(1) != 0) {
        giveUp_ = true;
        return Fail(Format("SOCKS5 authentication of user %s: server answered %02X", userName_.c_str(), byte(1)),
                    kSocksAuthFailedText);
      }
      return SendConnectRequest();
    case TState::ConnectReply: {
      // A refusal sets answerCode_ but not giveUp_, so the caller may try its next host line.
      answerCode_ = byte(1);
      if (byte(1) != 0)
        return Fail(Format("SOCKS5 CONNECT %s:%u: proxy answered %d", host_.c_str(), port_, byte(1)),
                    Socks5ReplyText(byte(1)));
      // Example: a reply with byte 3 = 3 and byte 4 = 9 names a 9-byte domain, so 11 more bytes
      // (domain and port) are read before success.
      size_t rest = Socks5ReplyRestLength(byte(3), byte(4));
      if (rest == 0) {
        Enter(TState::Done, 0);
        return THandshakeStep::Succeeded;
      }
      Enter(TState::BoundAddress, rest);
      return THandshakeStep::Continue;
    }
    case TState::BoundAddress:
      // The bound address is read only to keep it out of the tunnel; its bytes are not used.
      Enter(TState::Done, 0);
      return THandshakeStep::Succeeded;
    case TState::Done: break;
  }
  // Reached only when fed again in the Done state.
  return Fail("SOCKS5: answer after the end of the handshake");
}
