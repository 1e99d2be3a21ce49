// Closing a local server ends every session promptly whatever the session
// waits for upstream, and stopping a session never touches a descriptor
// that is no longer its own.
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "NetProxy.h"
#include "Pop3BridgeThread.h"
#include "SettingTest.h"
#include "SpeedupFixture.h"
#include "TCPStream.h"

namespace {

using namespace std::chrono_literals;

// Closes `server` on another thread; true when that finished within the
// deadline (the bridges' own time-outs are a minute).
bool ClosesWithin(TProxyServerThread& server, std::chrono::seconds deadline) {
  auto closing = std::async(std::launch::async, [&] {
    server.AskClose();
    server.WaitCloseFinish();
  });
  bool done = closing.wait_for(deadline) == std::future_status::ready;
  closing.wait();
  return done;
}

TEST_F(TSpeedupTest, ClosingEndsSessionsWhateverTheyWaitForUpstream) {
  TBlackHole blackHole;
  // Accepts TCP connections (the kernel does) but never answers a TLS hello.
  int silentPort = 0;
  int silentFd = ListenLoopback(silentPort);
  int refusedPort = FreeLoopbackPort();
  struct TCase {
    const char* Name;
    int UpstreamPort;
    bool Tls;
    bool ViaRefusingProxy;
    std::string WaitForLogText;  // the session is waiting once this is logged
  } const cases[] = {
      {"connecting to an upstream that does not answer", blackHole.Port(), false, false, "ServerAddr: 127.0.0.1"},
      {"in the TLS handshake with a silent upstream", silentPort, true, false, "ServerAddr: 127.0.0.1"},
      {"pausing between attempts through a proxy that is down", silentPort, false, true,
       "Connect Via Proxy Failed."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetNetProxySettingSource([&] {
      TNetProxySetting setting;
      setting.SettingType = c.ViaRefusingProxy ? PROXY_SETTING_CUSTOM : PROXY_SETTING_NONE;
      setting.ProxyType = PROXY_HTTP;
      setting.Server = "127.0.0.1";
      setting.Port = refusedPort;
      return setting;
    });
    size_t logBefore = Log().size();
    int port = Serve(1, c.UpstreamPort, c.Tls);
    TRawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return Log().find(c.WaitForLogText, logBefore) != std::string::npos; }, 10s));
    EXPECT_TRUE(ClosesWithin(*server_, 5s));
    EXPECT_FALSE(server_->HasClients());
    EXPECT_EQ(client.Rest(), "");
    server_.reset();
  }
  ::close(silentFd);
}

TEST_F(TSpeedupTest, ACancelledSettingTestDoesNotHoldUpTheExit) {
  // Through a proxy that is down, the test pauses 3 s and then 6 s between
  // its attempts; the pool's shut-down waits for the worker running it.
  auto threads = std::make_unique<TThreadSystemScope>();
  TProxyServerSetting setting;
  setting.ServerHost = "127.0.0.1";
  setting.ServerPort = FreeLoopbackPort();
  TNetProxySetting proxy;
  proxy.SettingType = PROXY_SETTING_CUSTOM;
  proxy.ProxyType = PROXY_SOCKS5;
  proxy.Server = "127.0.0.1";
  proxy.Port = FreeLoopbackPort();
  int answers = 0;
  StartSettingTest(setting, setting, proxy,
                   [&](const TProxyServerSetting&, const TProxyServerSetting&, bool, const TNetProxySetting&,
                       const TSettingTestFailure&) { ++answers; });
  ASSERT_TRUE(WaitFor([&] { return Log().find("Connect Via Proxy Failed.") != std::string::npos; }, 10s));
  CancelSettingTest();
  auto shutDown = std::async(std::launch::async, [&] { threads.reset(); });
  EXPECT_EQ(shutDown.wait_for(5s), std::future_status::ready);
  shutDown.wait();
  EXPECT_EQ(answers, 0);
}

TEST_F(TSpeedupTest, StoppingASessionLeavesAReusedDescriptorAlone) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  TRefPtr<ITCPStream> client = CreateTCPStream(CreateSocketHandler(pair[0]));
  TRefPtr<ISocketHandler> upstream = CreateSocketHandler();
  upstream->SetHost("127.0.0.1");
  upstream->SetPort(static_cast<uint16_t>(FreeLoopbackPort()));
  TPop3BridgeThread bridge(client, CreateTCPStream(upstream), nullptr);
  // The session's client connection ends (as after a reset) and its number
  // goes to an unrelated connection.
  const int oldNumber = pair[0];
  client->GetSocket()->Close();
  ::close(pair[1]);
  int bystander[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bystander), 0);
  int reused = bystander[0] == oldNumber ? 0 : bystander[1] == oldNumber ? 1 : -1;
  ASSERT_NE(reused, -1) << "the number was not reused; the case cannot be built";
  bridge.StopBridge();
  // The unrelated connection still carries data both ways.
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    char byte = 'x';
    ASSERT_EQ(::send(bystander[side], &byte, 1, MSG_NOSIGNAL), 1);
    char got = 0;
    EXPECT_EQ(::recv(bystander[1 - side], &got, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(got, 'x');
  }
  ::close(bystander[0]);
  ::close(bystander[1]);
}

}  // namespace
