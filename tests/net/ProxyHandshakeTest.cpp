// The proxy handshakes as byte machines: what they send, what they decide on
// every answer, with the answer split at every byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "ProxyHandshake.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

struct TReplay {
  std::string Sent;
  THandshakeStep Step = THandshakeStep::Continue;
  std::string Unread;  // what the handshake left for the tunnel
};

// Feeds `answer` to the handshake the way a socket would deliver it: first
// a piece of `firstPiece` bytes, then the rest, never more than the
// handshake asks for; bytes it does not use stay unread.
TReplay Replay(TProxyHandshake& handshake, const std::string& answer, size_t firstPiece) {
  TReplay r;
  size_t pos = 0;
  bool first = true;
  while (true) {
    r.Sent += handshake.TakeOutput();
    if (pos >= answer.size()) break;
    size_t piece = std::min(handshake.BytesWanted(), answer.size() - pos);
    if (first && firstPiece > 0) piece = std::min(piece, firstPiece);
    first = false;
    size_t used = 0;
    r.Step = handshake.Feed(answer.data() + pos, piece, used);
    EXPECT_LE(used, piece);
    if (used < piece) {
      // The rest of this piece belongs to the tunnel, like a push-back.
      r.Unread = answer.substr(pos + used);
      break;
    }
    pos += used;
    if (r.Step != THandshakeStep::Continue) {
      r.Sent += handshake.TakeOutput();
      r.Unread = answer.substr(pos);
      break;
    }
  }
  return r;
}

const std::string kTunnelData = "+OK ready\r\n";

// ---------------------------------------------------------------- SOCKS4

struct TSocks4Case {
  const char* Name;
  int ReplyCode;
  THandshakeStep Step;
  const char* ErrorText;
};

TEST(Socks4HandshakeTest, RequestBytesAndEveryReplyCodeAtEverySplit) {
  const TSocks4Case cases[] = {
      {"granted", 90, THandshakeStep::Succeeded, ""},
      {"rejected", 91, THandshakeStep::Failed, "Request rejected or failed"},
      {"no identd", 92, THandshakeStep::Failed, "SOCKS server cannot connect to identd on the client"},
      {"identd mismatch", 93, THandshakeStep::Failed, "The client program and identd report different user-ids"},
      {"unknown code", 0x33, THandshakeStep::Failed, ""},
  };
  in_addr target{};
  inet_pton(AF_INET, "10.1.2.3", &target);
  const std::string request = Bytes({4, 1, 0x01, 0xBB, 10, 1, 2, 3}) + "alice" + Bytes({0});
  for (const TSocks4Case& c : cases) {
    const std::string answer = Bytes({0, c.ReplyCode, 0, 0, 0, 0, 0, 0}) + kTunnelData;
    for (size_t split = 1; split <= 8; ++split) {
      SCOPED_TRACE(std::string(c.Name) + ", first piece " + std::to_string(split));
      TSocks4Handshake handshake(target.s_addr, 443, "alice");
      TReplay r = Replay(handshake, answer, split);
      EXPECT_EQ(r.Sent, request);
      EXPECT_EQ(r.Step, c.Step);
      EXPECT_EQ(handshake.ErrorText(), c.ErrorText);
      EXPECT_EQ(r.Unread, kTunnelData);
    }
  }
}

TEST(Socks4HandshakeTest, ReplyOfAnotherVersionIsRefused) {
  // Only the version byte differs from a grant.
  for (int version : {4, 5, 0x48}) {  // 0x48: 'H' of an HTTP answer
    SCOPED_TRACE(version);
    TSocks4Handshake handshake(htonl(INADDR_LOOPBACK), 80, "");
    TReplay r = Replay(handshake, Bytes({version, 90, 0, 0, 0, 0, 0, 0}), 8);
    EXPECT_EQ(r.Step, THandshakeStep::Failed);
    EXPECT_EQ(handshake.ErrorText(), kSocksWrongVersionText);
    EXPECT_TRUE(handshake.GiveUp());
  }
}

TEST(Socks4HandshakeTest, ShortAnswerIsNotADecision) {
  TSocks4Handshake handshake(htonl(INADDR_LOOPBACK), 80, "");
  EXPECT_EQ(handshake.TakeOutput(), Bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}));
  size_t used = 0;
  const std::string part = Bytes({0, 90, 0, 0, 0, 0, 0});
  EXPECT_EQ(handshake.Feed(part.data(), part.size(), used), THandshakeStep::Continue);
  EXPECT_EQ(handshake.BytesWanted(), 1u);
}

// ---------------------------------------------------------------- SOCKS5

const std::string kConnectRequest = Bytes({5, 1, 0, 3, 11}) + "mail.sample" + Bytes({0, 110});
const std::string kBoundIPv4 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});

struct TSocks5Case {
  const char* Name;
  std::string User, Password;
  std::string Answer;  // everything the proxy says, in order
  std::string Sent;    // everything we must have said
  THandshakeStep Step;
  std::string ErrorText;
  bool GiveUp;
};

TEST(Socks5HandshakeTest, ConversationsAtEverySplit) {
  const std::string authRequest = Bytes({1, 5}) + "alice" + Bytes({6}) + "s3cret";
  const TSocks5Case cases[] = {
      {"no authentication, IPv4 bound address", "", "", Bytes({5, 0}) + kBoundIPv4,
       Bytes({5, 1, 0}) + kConnectRequest, THandshakeStep::Succeeded, "", false},
      {"user name and password", "alice", "s3cret", Bytes({5, 2, 1, 0}) + kBoundIPv4,
       Bytes({5, 1, 2}) + authRequest + kConnectRequest, THandshakeStep::Succeeded, "", false},
      {"domain bound address of 11 bytes", "", "",
       Bytes({5, 0, 5, 0, 0, 3, 11}) + "proxy.local" + Bytes({0x1F, 0x90}), Bytes({5, 1, 0}) + kConnectRequest,
       THandshakeStep::Succeeded, "", false},
      {"IPv6 bound address", "", "",
       Bytes({5, 0, 5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90}),
       Bytes({5, 1, 0}) + kConnectRequest, THandshakeStep::Succeeded, "", false},
      {"no acceptable method", "", "", Bytes({5, 0xFF}), Bytes({5, 1, 0}), THandshakeStep::Failed,
       "Failure to authenticate on SOCKS server.", true},
      {"server wants a password we do not have", "", "", Bytes({5, 2}), Bytes({5, 1, 0}),
       THandshakeStep::Failed, "Failure to authenticate on SOCKS server.", true},
      {"server skips the password we offered", "alice", "s3cret", Bytes({5, 0}), Bytes({5, 1, 2}),
       THandshakeStep::Failed, "Failure to authenticate on SOCKS server.", true},
      {"password refused", "alice", "s3cret", Bytes({5, 2, 1, 1}), Bytes({5, 1, 2}) + authRequest,
       THandshakeStep::Failed, "Failure to authenticate on SOCKS server.", true},
      // Replies of another version are not SOCKS5 answers, whatever their
      // other bytes say.
      {"greeting answered as SOCKS4", "", "", Bytes({4, 0}), Bytes({5, 1, 0}), THandshakeStep::Failed,
       kSocksWrongVersionText, true},
      {"password answer of version 5", "alice", "s3cret", Bytes({5, 2, 5, 0}), Bytes({5, 1, 2}) + authRequest,
       THandshakeStep::Failed, kSocksWrongVersionText, true},
      {"connect reply of version 4", "", "", Bytes({5, 0, 4, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38}),
       Bytes({5, 1, 0}) + kConnectRequest, THandshakeStep::Failed, kSocksWrongVersionText, true},
      {"HTTP proxy answering a SOCKS5 greeting", "", "", "HT", Bytes({5, 1, 0}), THandshakeStep::Failed,
       kSocksWrongVersionText, true},
  };
  for (const TSocks5Case& c : cases) {
    const std::string answer = c.Answer + (c.Step == THandshakeStep::Succeeded ? kTunnelData : "");
    for (size_t split = 1; split <= c.Answer.size(); ++split) {
      SCOPED_TRACE(std::string(c.Name) + ", first piece " + std::to_string(split));
      TSocks5Handshake handshake("mail.sample", 110, c.User, c.Password);
      TReplay r = Replay(handshake, answer, split);
      EXPECT_EQ(r.Sent, c.Sent);
      EXPECT_EQ(r.Step, c.Step);
      EXPECT_EQ(handshake.ErrorText(), c.ErrorText);
      EXPECT_EQ(handshake.GiveUp(), c.GiveUp);
      if (c.Step == THandshakeStep::Succeeded) {
        EXPECT_EQ(r.Unread, kTunnelData);
      }
    }
  }
}

TEST(Socks5HandshakeTest, EveryReplyCodeHasItsText) {
  const char* const texts[] = {"",
                               "General SOCKS server failure.",
                               "Connection not allowed by ruleset.",
                               "Network unreachable.",
                               "Host unreachable.",
                               "Connection refused.",
                               "TTL expired.",
                               "Command not supported.",
                               "Address type not supported.",
                               ""};
  for (int rep = 1; rep <= 9; ++rep) {
    SCOPED_TRACE(rep);
    TSocks5Handshake handshake("mail.sample", 110, "", "");
    TReplay r = Replay(handshake, Bytes({5, 0, 5, rep, 0, 1, 0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(r.Step, THandshakeStep::Failed);
    EXPECT_EQ(handshake.ErrorText(), texts[rep]);
    EXPECT_FALSE(handshake.GiveUp());  // another host line may still work
    EXPECT_EQ(r.Unread.size(), 5u) << "a failed reply reads no bound address";
  }
}

TEST(Socks5HandshakeTest, DomainBoundAddressReadsExactlyItsLengthPlusPort) {
  TSocks5Handshake handshake("mail.sample", 110, "", "");
  size_t used = 0;
  std::string greeting = Bytes({5, 0});
  ASSERT_EQ(handshake.Feed(greeting.data(), 2, used), THandshakeStep::Continue);
  std::string head = Bytes({5, 0, 0, 3, 11});
  ASSERT_EQ(handshake.BytesWanted(), 5u);
  ASSERT_EQ(handshake.Feed(head.data(), head.size(), used), THandshakeStep::Continue);
  EXPECT_EQ(handshake.BytesWanted(), 13u);
  EXPECT_EQ(Socks5ReplyRestLength(3, 11), 13u);
  EXPECT_EQ(Socks5ReplyRestLength(1, 0), 5u);
  EXPECT_EQ(Socks5ReplyRestLength(4, 0), 17u);
  EXPECT_EQ(Socks5ReplyRestLength(7, 0), 0u);
}

TEST(Socks5HandshakeTest, OverlongFieldsFailInsteadOfBeingCut) {
  TSocks5Handshake longHost(std::string(256, 'h'), 110, "", "");
  EXPECT_EQ(Replay(longHost, Bytes({5, 0}), 0).Step, THandshakeStep::Failed);
  TSocks5Handshake longPassword("mail.sample", 110, "alice", std::string(256, 'p'));
  TReplay r = Replay(longPassword, Bytes({5, 2}), 0);
  EXPECT_EQ(r.Step, THandshakeStep::Failed);
  EXPECT_EQ(longPassword.ErrorText(), "Failure to authenticate on SOCKS server.");
  EXPECT_EQ(longPassword.LogText().find(std::string(256, 'p')), std::string::npos);
}

// ---------------------------------------------------------------- HTTP CONNECT

const std::string kConnectHead =
    "CONNECT mail.sample:995 HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "User-Agent: Olvin-ZentraProxy\r\n"
    "Proxy-Connection: Keep-Alive\r\n"
    "Content-Length: 0\r\n"
    "Connection: Keep-Alive\r\n";

struct THttpCase {
  const char* Name;
  std::string Answer;
  THandshakeStep Step;
  int Status;
  std::string ErrorText;
};

TEST(HttpConnectHandshakeTest, AnswersAtEverySplit) {
  const THttpCase cases[] = {
      {"established", "HTTP/1.1 200 Connection established\r\n\r\n", THandshakeStep::Succeeded, 200, ""},
      {"established, HTTP/1.0 with headers", "HTTP/1.0 200 OK\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n",
       THandshakeStep::Succeeded, 200, ""},
      {"bare line ends", "HTTP/1.1 200 OK\nVia: p\n\n", THandshakeStep::Succeeded, 200, ""},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", THandshakeStep::Succeeded, 204, ""},
      {"authentication required with body",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
       "Content-Length: 5\r\n\r\nhello",
       THandshakeStep::Failed, 407,
       "proxy-authenticate: Basic realm=\"x\"\r\ncontent-length: 5\r\n\r\nhello"},
      {"forbidden without length: no body", "HTTP/1.0 403 Forbidden\r\nServer: p\r\n\r\n", THandshakeStep::Failed,
       403, "server: p\r\n\r\n"},
      {"continuation and repeated header",
       "HTTP/1.1 502 Bad Gateway\r\nX-Why: upstream\r\n\tdown\r\nX-Why: again\r\nContent-Length: 0\r\n\r\n",
       THandshakeStep::Failed, 502, "x-why: upstream down\r\ncontent-length: 0\r\n\r\n"},
      {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", THandshakeStep::Failed, 0, "\r\n"},
  };
  for (const THttpCase& c : cases) {
    const std::string answer = c.Answer + kTunnelData;
    for (size_t split = 1; split <= c.Answer.size(); ++split) {
      SCOPED_TRACE(std::string(c.Name) + ", first piece " + std::to_string(split));
      THttpConnectHandshake handshake("mail.sample", 995, "", "");
      TReplay r = Replay(handshake, answer, split);
      EXPECT_EQ(r.Sent, kConnectHead + "\r\n");
      EXPECT_EQ(r.Step, c.Step);
      EXPECT_EQ(handshake.StatusCode(), c.Status);
      EXPECT_EQ(handshake.ErrorText(), c.ErrorText);
      EXPECT_EQ(r.Unread, kTunnelData);
    }
  }
}

TEST(HttpConnectHandshakeTest, BasicProxyAuthorisationAndIPv6Target) {
  THttpConnectHandshake withUser("mail.sample", 995, "Aladdin", "open sesame");
  EXPECT_EQ(withUser.TakeOutput(), kConnectHead + "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  THttpConnectHandshake v6("::1", 443, "", "");
  EXPECT_EQ(v6.TakeOutput().substr(0, 30), "CONNECT [::1]:443 HTTP/1.1\r\nAc");
  EXPECT_EQ(withUser.LogText().find("sesame"), std::string::npos);
}

TEST(HttpConnectHandshakeTest, EndlessHeadIsRefused) {
  THttpConnectHandshake handshake("mail.sample", 995, "", "");
  std::string junk(4096, 'x');
  THandshakeStep step = THandshakeStep::Continue;
  size_t fed = 0;
  while (step == THandshakeStep::Continue && fed <= THttpConnectHandshake::kMaxHeadLength + junk.size()) {
    size_t used = 0;
    step = handshake.Feed(junk.data(), junk.size(), used);
    fed += used;
  }
  EXPECT_EQ(step, THandshakeStep::Failed);
}

TEST(ProxyBase64Test, SingleLineEncoding) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const auto& row : rows) EXPECT_EQ(Base64SingleLine(row.first), row.second);
  // Long inputs stay on one line: 58 bytes give 80 characters.
  std::string longText = Base64SingleLine(std::string(58, 'a'));
  EXPECT_EQ(longText.size(), 80u);
  EXPECT_EQ(longText.find_first_of("\r\n"), std::string::npos);
}

}  // namespace
