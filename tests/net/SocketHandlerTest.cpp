// The socket handler against loopback peers: host lists, errors, push-back,
// time-outs, listeners, server sockets, datagrams, and proxy tunnels through
// scripted proxies that check every byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CancelSignal.h"
#include "ConnectUtils.h"
#include "ProxyHandshake.h"
#include "LogFile.h"
#include "NetProxy.h"
#include "NetTestPeers.h"
#include "Socket.h"
#include "support/TestSupport.h"

using namespace nettest;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class SocketHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenLogAt(dir_.Path() + "net.log"); }
  void TearDown() override {
    CloseLog();
    SetConnectRetrySleep(nullptr);
    SetNetProxySettingSource(nullptr);
  }
  std::string LogText() { return ReadFileText(dir_.Path() + "net.log"); }

  TRefPtr<ISocketHandler> Handler(const std::string& host, uint16_t port) {
    TRefPtr<ISocketHandler> h = CreateSocketHandler(-1);
    h->SetHost(host);
    h->SetPort(port);
    return h;
  }
  std::string ReceiveAll(ISocketHandler* h, size_t count) {
    std::string out;
    char buf[256];
    while (out.size() < count) {
      int n = h->Receive(buf, static_cast<int>(std::min(sizeof buf, count - out.size())));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  TTestDir dir_;
};

// Records every Connect result it is told.
class TRecordingListener : public TInterfaced<IConnectionListener> {
 public:
  void ConnectionChanged(ISocketHandler* handler, bool connected) override {
    std::lock_guard<std::mutex> lock(lock_);
    calls.emplace_back(handler, connected);
  }
  std::vector<std::pair<ISocketHandler*, bool>> calls;

 private:
  std::mutex lock_;
};

TEST_F(SocketHandlerTest, SecondHostLineIsUsedWhenTheFirstRefuses) {
  TScriptedPeer peer([](int fd) { SendAll(fd, "hello"); });
  // 127.0.0.2 is on the loopback interface but nothing listens there.
  auto h = Handler("  127.0.0.2 \r\n\n127.0.0.1\n", peer.Port());
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_TRUE(h->IsConnected());
  EXPECT_EQ(h->GetLastError(), 0);
  EXPECT_EQ(h->GetHostName(), "127.0.0.1");
  EXPECT_EQ(h->GetIPAddress(), "127.0.0.1");
  EXPECT_EQ(ReceiveAll(h.get(), 5), "hello");
  EXPECT_TRUE(h->Close());
  EXPECT_FALSE(h->Close()) << "no socket left to close";
  EXPECT_EQ(h->GetHandle(), -1);
}

TEST_F(SocketHandlerTest, FailuresLeaveTheirCodeAndText) {
  uint16_t closedPort = FreeLoopbackPort();
  struct TCase {
    const char* Host;
    int Code;
    const char* Text;
  } const cases[] = {
      {"127.0.0.1", WSAECONNREFUSED, "Connection refused."},
      {"", WSAHOST_NOT_FOUND, "Host not found."},
      {" \r\n \n", WSAHOST_NOT_FOUND, "Host not found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    auto h = Handler(c.Host, closedPort);
    EXPECT_FALSE(h->Connect());
    EXPECT_FALSE(h->IsConnected());
    EXPECT_EQ(h->GetLastError(), c.Code);
    EXPECT_EQ(h->GetLastErrorText(), c.Text);
  }
}

TEST_F(SocketHandlerTest, PushedBackBytesComeBeforeSocketData) {
  TScriptedPeer peer([](int fd) {
    SendAll(fd, "socket");
    ReadExactly(fd, 1, 5s);  // keep the connection until the client is done
  });
  auto h = Handler("127.0.0.1", peer.Port());
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(h->PushBack("0123456789", 10), 10);
  EXPECT_TRUE(h->HasData());
  char buf[16];
  ASSERT_EQ(h->Receive(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  ASSERT_EQ(h->Receive(buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(ReceiveAll(h.get(), 6), "socket");
  h->PushBack("xy", 2);
  h->ClearPushBack();
  EXPECT_TRUE(WaitFor([&] { return !h->HasData(); }, 1s));
  h->Send("q", 1);
}

TEST_F(SocketHandlerTest, PeerCloseGivesZeroWithResetAndClosesTheHandler) {
  TScriptedPeer peer([](int fd) { SendAll(fd, "bye"); });
  auto h = Handler("127.0.0.1", peer.Port());
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(ReceiveAll(h.get(), 3), "bye");
  char buf[8];
  EXPECT_EQ(h->Receive(buf, sizeof buf), 0);
  EXPECT_EQ(h->GetLastError(), WSAECONNRESET);
  EXPECT_FALSE(h->IsConnected());
  EXPECT_EQ(h->GetHandle(), -1);
  EXPECT_EQ(h->Receive(buf, sizeof buf), 0) << "no socket any more";
  EXPECT_EQ(h->Send("x", 1), -1);
}

TEST_F(SocketHandlerTest, TimeoutSetBeforeTheSocketAppliesAtConnectAndATimedOutReadCloses) {
  TScriptedPeer peer([](int fd) { ReadExactly(fd, 1, 5s); });
  auto h = Handler("127.0.0.1", peer.Port());
  h->SetTimeout(200);
  EXPECT_EQ(h->GetTimeout(), 200);
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(h->GetTimeout(), 200);
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(getsockopt(h->GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 200);
  char buf[8];
  EXPECT_LT(h->Receive(buf, sizeof buf), 0);
  EXPECT_EQ(h->GetLastError(), WSAETIMEDOUT);
  EXPECT_FALSE(h->IsConnected());
}

TEST_F(SocketHandlerTest, EverySocketGetsTheDefaultTimeout) {
  TScriptedPeer peer([](int) {});
  auto h = Handler("127.0.0.1", peer.Port());
  EXPECT_EQ(h->GetTimeout(), 0);
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(h->GetTimeout(), kDefaultSocketTimeoutMs);
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(getsockopt(h->GetHandle(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, kDefaultSocketTimeoutMs / 1000);
  h->SetTimeout(1500);
  ASSERT_EQ(getsockopt(h->GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 1500);
}

TEST_F(SocketHandlerTest, ListenAcceptAndTalkBothWays) {
  auto server = Handler("127.0.0.1", 0);
  ASSERT_TRUE(server->Bind()) << server->GetLastErrorText();
  ASSERT_TRUE(server->Listen(5));
  ASSERT_NE(server->GetPort(), 0);
  auto client = Handler("127.0.0.1", server->GetPort());
  ASSERT_TRUE(client->Connect());
  TRefPtr<ISocketHandler> accepted = server->Accept();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->IsConnected());
  EXPECT_EQ(accepted->GetIPAddress(), "127.0.0.1");
  EXPECT_EQ(accepted->GetTimeout(), kDefaultSocketTimeoutMs);
  std::string big(300000, 'z');
  big[12345] = 'A';
  std::thread writer([&] { EXPECT_EQ(client->Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size())); });
  EXPECT_EQ(ReceiveAll(accepted.get(), big.size()), big);
  writer.join();
  EXPECT_EQ(accepted->Send("pong", 4), 4);
  EXPECT_EQ(ReceiveAll(client.get(), 4), "pong");

  // A second listener on the same address and port is refused.
  auto clash = Handler("127.0.0.1", server->GetPort());
  EXPECT_FALSE(clash->Bind());
  EXPECT_EQ(clash->GetLastError(), WSAEADDRINUSE);

  server->SetTimeout(100);
  EXPECT_FALSE(server->Accept());
  EXPECT_EQ(server->GetLastError(), WSAETIMEDOUT);
}

TEST_F(SocketHandlerTest, ListenersHearEveryConnect) {
  TScriptedPeer peer([](int) {});
  auto listener = MakeRef<TRecordingListener>();
  auto h = Handler("127.0.0.1", FreeLoopbackPort());
  EXPECT_TRUE(h->AddListener(listener.get()));
  EXPECT_FALSE(h->AddListener(listener.get()));
  EXPECT_FALSE(h->Connect());
  h->SetPort(peer.Port());
  EXPECT_TRUE(h->Connect());
  ASSERT_EQ(listener->calls.size(), 2u);
  EXPECT_EQ(listener->calls[0], std::make_pair(static_cast<ISocketHandler*>(h.get()), false));
  EXPECT_EQ(listener->calls[1], std::make_pair(static_cast<ISocketHandler*>(h.get()), true));
  EXPECT_TRUE(h->RemoveListener(listener.get()));
  EXPECT_FALSE(h->RemoveListener(listener.get()));
  h->Connect();
  EXPECT_EQ(listener->calls.size(), 2u);
}

TEST_F(SocketHandlerTest, DatagramsBetweenTwoHandlers) {
  auto receiver = Handler("127.0.0.1", 0);
  ASSERT_TRUE(receiver->CreateSocket(SOCK_DGRAM, 0));
  ASSERT_TRUE(receiver->Bind());
  receiver->SetTimeout(5000);
  auto sender = Handler("", receiver->GetPort());
  ASSERT_TRUE(sender->CreateSocket(SOCK_DGRAM, 0));
  // The IPv6 line cannot go out of an IPv4 socket; the next line is used.
  EXPECT_EQ(sender->SendTo("ping", 4, "::1\n127.0.0.1"), 4);
  char buf[16];
  TSocketAddress from;
  ASSERT_EQ(receiver->ReceiveFromAddress(buf, sizeof buf, from), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(from.AddressText(), "127.0.0.1");

  // Answer the sender at the address it came from, then filter by host.
  EXPECT_EQ(receiver->SendToAddress("pong", 4, from), 4);
  sender->SetPort(receiver->GetPort());
  sender->SetTimeout(5000);
  EXPECT_EQ(sender->ReceiveFrom(buf, sizeof buf, "127.0.0.1"), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST_F(SocketHandlerTest, NumericIPv6Host) {
  TScriptedPeer peer([](int fd) { SendAll(fd, "six"); }, AF_INET6);
  auto h = Handler("::1", peer.Port());
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_EQ(h->GetIPAddress(), "::1");
  EXPECT_EQ(ReceiveAll(h.get(), 3), "six");
}

// ---------------------------------------------------------------- proxies

TEST_F(SocketHandlerTest, Socks5TunnelKeepsBytesThatFollowTheReply) {
  std::string request;
  TScriptedPeer proxy([&](int fd) {
    request = ReadExactly(fd, 3);
    SendAll(fd, Bytes({5, 0}));
    request += ReadExactly(fd, 5 + 11 + 2);
    // Bound address as a domain of 11 bytes, and the server's greeting in
    // the same packet.
    SendAll(fd, Bytes({5, 0, 0, 3, 11}) + "proxy.local" + Bytes({0x1F, 0x90}) + "+OK hello\r\n");
    ReadExactly(fd, 1, 5s);
  });
  auto h = Handler("mail.sample", 110);
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_EQ(request, Bytes({5, 1, 0, 5, 1, 0, 3, 11}) + "mail.sample" + Bytes({0, 110}));
  EXPECT_EQ(ReceiveAll(h.get(), 11), "+OK hello\r\n");
  EXPECT_EQ(h->GetHostName(), "mail.sample");
  EXPECT_EQ(h->GetLastError(), 0);
  h->Send("q", 1);
}

TEST_F(SocketHandlerTest, Socks5AuthenticationFailureStopsAtTheFirstHostAndKeepsThePasswordOutOfTheLog) {
  TScriptedPeer proxy([](int fd) {
    ReadExactly(fd, 3);
    SendAll(fd, Bytes({5, 2}));
    ReadExactly(fd, 2 + 5 + 1 + 12);
    SendAll(fd, Bytes({1, 1}));
  });
  auto h = Handler("first.sample\nsecond.sample", 110);
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", proxy.Port(), "alice", "TopSecret-42"));
  EXPECT_FALSE(h->Connect());
  EXPECT_EQ(h->GetLastError(), kErrorDescribedByText);
  EXPECT_EQ(h->GetLastErrorText(), "Failure to authenticate on SOCKS server.");
  EXPECT_EQ(proxy.Accepted(), 1);
  EXPECT_FALSE(h->IsConnected());
  std::string log = LogText();
  EXPECT_NE(log.find("SOCKS5 authentication"), std::string::npos) << log;
  EXPECT_EQ(log.find("TopSecret-42"), std::string::npos) << log;
}

TEST_F(SocketHandlerTest, Socks5RefusedTargetMovesToTheNextHostLine) {
  std::vector<std::string> targets;
  TScriptedPeer proxy([&](int fd) {
    ReadExactly(fd, 3);
    SendAll(fd, Bytes({5, 0}));
    std::string head = ReadExactly(fd, 5);
    if (head.size() < 5) return;
    std::string rest = ReadExactly(fd, static_cast<uint8_t>(head[4]) + 2u);
    targets.push_back(rest.substr(0, rest.size() - 2));
    if (targets.size() == 1) {
      SendAll(fd, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
      return;
    }
    SendAll(fd, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1}));
    ReadExactly(fd, 1, 5s);
  });
  auto h = Handler("down.sample\nup.sample", 25);
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_EQ(targets, (std::vector<std::string>{"down.sample", "up.sample"}));
  EXPECT_EQ(h->GetHostName(), "up.sample");
  EXPECT_EQ(proxy.Accepted(), 2) << "the refused tunnel's connection is closed and a new one made";
  h->Send("q", 1);
}

TEST_F(SocketHandlerTest, Socks4SendsTheResolvedAddress) {
  std::string request;
  TScriptedPeer proxy([&](int fd) {
    request = ReadExactly(fd, 8);
    request += ReadUntil(fd, std::string(1, '\0'), 5s);
    SendAll(fd, Bytes({0, 92, 0, 0, 0, 0, 0, 0}));
  });
  auto h = Handler("127.0.0.9", 8080);
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS4, "127.0.0.1", proxy.Port(), "bob", "unused"));
  EXPECT_FALSE(h->Connect());
  EXPECT_EQ(request, Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 9}) + "bob" + Bytes({0}));
  EXPECT_EQ(h->GetLastError(), kErrorDescribedByText);
  EXPECT_EQ(h->GetLastErrorText(), "SOCKS server cannot connect to identd on the client");
}

TEST_F(SocketHandlerTest, HttpProxyRefusalBecomesTheErrorTextAndTheNextLineIsTried) {
  std::vector<std::string> heads;
  TScriptedPeer proxy([&](int fd) {
    heads.push_back(ReadUntil(fd, "\r\n\r\n"));
    if (heads.size() == 1) {
      SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                  "Content-Length: 6\r\n\r\ndenied");
      return;
    }
    SendAll(fd, "HTTP/1.0 200 Connection established\r\n\r\n* OK IMAP ready\r\n");
    ReadExactly(fd, 1, 5s);
  });
  auto failing = Handler("a.sample", 443);
  failing->SetProxy(CreateNetProxyInfo(PROXY_HTTP, "127.0.0.1", proxy.Port(), "u", "pw"));
  EXPECT_FALSE(failing->Connect());
  EXPECT_EQ(failing->GetLastError(), kErrorDescribedByText);
  EXPECT_EQ(failing->GetLastErrorText(),
            "proxy-authenticate: Basic realm=\"p\"\r\ncontent-length: 6\r\n\r\ndenied");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].substr(0, 29), "CONNECT a.sample:443 HTTP/1.1");
  EXPECT_NE(heads[0].find("\r\nProxy-Authorization: Basic dTpwdw==\r\n"), std::string::npos);

  auto h = Handler("b.sample\nc.sample", 143);
  h->SetProxy(CreateNetProxyInfo(PROXY_HTTP, "127.0.0.1", proxy.Port()));
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_EQ(h->GetHostName(), "b.sample");
  EXPECT_EQ(ReceiveAll(h.get(), 17), "* OK IMAP ready\r\n");
  h->Send("q", 1);
}

// A proxy announcing a 300 MiB refusal body: only a small start of it is
// read and kept, and the connect fails at once instead of reading on.
TEST_F(SocketHandlerTest, HttpProxyRefusalBodyIsReadOnlyUpToASmallCap) {
  std::atomic<bool> done{false};
  TScriptedPeer proxy([&](int fd) {
    ReadUntil(fd, "\r\n\r\n");
    SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 314572800\r\n\r\n");
    // Far more than the cap, then silence: a reader that wants it all waits.
    SendAll(fd, std::string(256 * 1024, 'x'));
    while (!done) ReadExactly(fd, 1, 100ms);
  });
  auto h = Handler("a.sample", 443);
  h->SetTimeout(30000);
  h->SetProxy(CreateNetProxyInfo(PROXY_HTTP, "127.0.0.1", proxy.Port()));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(h->Connect());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "no wait for the rest of the body";
  done = true;
  std::string text = h->GetLastErrorText();
  const std::string head = "content-length: 314572800\r\n\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.size(), head.size() + static_cast<size_t>(THttpConnectHandshake::kMaxRefusalBodyLength));
}

// Per-read time-outs bound one wait each; a peer dripping a byte just
// before each one runs out is ended by the thread's overall deadline.
TEST_F(SocketHandlerTest, DeadlineEndsADrippingPeer) {
  std::atomic<bool> done{false};
  TScriptedPeer dripping([&](int fd) {
    while (!done && SendAll(fd, "x")) std::this_thread::sleep_for(100ms);
  });
  auto h = Handler("127.0.0.1", dripping.Port());
  h->SetTimeout(5000);
  ASSERT_TRUE(h->Connect());
  auto started = std::chrono::steady_clock::now();
  int received = 0;
  int last = 0;
  {
    TDeadlineScope deadline{std::chrono::milliseconds(800)};
    char c;
    while ((last = h->Receive(&c, 1)) > 0) ++received;
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  done = true;
  EXPECT_GT(received, 0) << "the per-read time-out alone never ends it";
  EXPECT_LE(last, 0);
  EXPECT_EQ(h->GetLastError(), 10060);
  EXPECT_GE(elapsed, 700ms);
  EXPECT_LT(elapsed, 5s);
  // Outside the scope no deadline remains.
  EXPECT_FALSE(DeadlinePassed());
}

TEST_F(SocketHandlerTest, UnreachableProxyAndRetriesThroughIt) {
  std::vector<std::chrono::milliseconds> waits;
  SetConnectRetrySleep([&](std::chrono::milliseconds w) { waits.push_back(w); });
  uint16_t deadPort = FreeLoopbackPort();
  auto listener = MakeRef<TRecordingListener>();
  auto h = Handler("mail.sample", 995);
  h->AddListener(listener.get());
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", deadPort));
  EXPECT_FALSE(ConnectWithRetry(h.get(), 3));
  EXPECT_EQ(listener->calls.size(), 3u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3000ms, 6000ms}));
  std::string expectedText = "Can not connect to proxy server: 127.0.0.1:" + std::to_string(deadPort);
  EXPECT_EQ(h->GetLastErrorText(), expectedText);
  std::string log = LogText();
  EXPECT_NE(log.find("ServerAddr: mail.sample; Port: 995; SSL: 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Connect Via Proxy Failed. LastError: -3 LastErrorDescription: {" + expectedText + "}"),
            std::string::npos)
      << log;

  // Directly, a failure is not retried.
  waits.clear();
  auto direct = Handler("127.0.0.1", deadPort);
  direct->SetUseSSL(true);
  auto directListener = MakeRef<TRecordingListener>();
  direct->AddListener(directListener.get());
  EXPECT_FALSE(ConnectWithRetry(direct.get(), 3));
  EXPECT_EQ(directListener->calls.size(), 1u);
  EXPECT_TRUE(waits.empty());
  log = LogText();
  EXPECT_NE(log.find("SSL: -1"), std::string::npos);
  EXPECT_NE(log.find("Connect Directly Failed. LastError: 10061 LastErrorDescription: {Connection refused.}"),
            std::string::npos)
      << log;
}

TEST_F(SocketHandlerTest, ConnectUsingSettingsTakesTheProxyFromTheSetting) {
  std::string request;
  TScriptedPeer proxy([&](int fd) {
    request = ReadExactly(fd, 3);
    SendAll(fd, Bytes({5, 0}));
    request += ReadExactly(fd, 5 + 9 + 2);
    SendAll(fd, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1}) + "220 ok\r\n");
    ReadExactly(fd, 1, 5s);
  });
  uint16_t proxyPort = proxy.Port();
  SetNetProxySettingSource([proxyPort] {
    TNetProxySetting s;
    s.SettingType = PROXY_SETTING_CUSTOM;
    s.ProxyType = PROXY_SOCKS5;
    s.Server = "127.0.0.1";
    s.Port = proxyPort;
    return s;
  });
  auto h = Handler("smtp.test\nbackup.test", 25);
  ASSERT_TRUE(ConnectUsingSettings(h.get(), 1)) << h->GetLastErrorText();
  ASSERT_TRUE(h->GetProxy());
  EXPECT_EQ(h->GetProxy()->GetPort(), proxyPort);
  EXPECT_EQ(request.substr(3), Bytes({5, 1, 0, 3, 9}) + "smtp.test" + Bytes({0, 25}));
  EXPECT_EQ(ReceiveAll(h.get(), 8), "220 ok\r\n");
  h->Send("q", 1);
}

}  // namespace
