// The speed-up servers come back by themselves after a failed settings test
// (listening meanwhile) or a local port held by another program, and tell the user once why mail
// through the local ports does not work; the "system" proxy setting for mail
// takes a SOCKS proxy from all_proxy, and names a proxy that refuses tunnels
// to mail ports.
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "../net/NetTestPeers.h"
#include "AcceleratingServers.h"
#include "ConnectUtils.h"
#include "Language.h"
#include "NetProxy.h"
#include "SpeedupFixture.h"

namespace {

using namespace std::chrono_literals;

// Sets proxy variables for one test and restores the old ones afterwards.
class TProxyEnvironmentScope {
 public:
  explicit TProxyEnvironmentScope(const std::map<std::string, std::string>& values) {
    for (const char* n : kNames) {
      if (const char* v = getenv(n)) saved_[n] = v;
      unsetenv(n);
    }
    for (const auto& [n, v] : values) setenv(n.c_str(), v.c_str(), 1);
  }
  ~TProxyEnvironmentScope() {
    for (const char* n : kNames) unsetenv(n);
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

// The pauses the servers announce in the log, in order.
std::vector<int> AnnouncedPauses(const std::string& log) {
  std::vector<int> pauses;
  const std::string mark = "Speed-up servers: trying again in ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    pauses.push_back(std::atoi(log.c_str() + at + mark.size()));
  return pauses;
}

class TServerRecoveryTest : public TSpeedupTest {
 protected:
  void SetUp() override {
    TSpeedupTest::SetUp();
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
  }
  void TearDown() override {
    SetLangFileName("");
    SetConnectRetrySleep(nullptr);
    TSpeedupTest::TearDown();
  }
  // Both servers at these upstream ports, plain, on these local ports,
  // without a proxy.
  void UseServers(int smtpUpstream, int pop3Upstream, int smtpLocal, int pop3Local) {
    WriteFileText(Path("Tavrin.ini"),
                  "[ESMTPConfig]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(smtpUpstream) +
                      "\nServerUseSSL=0\nProxyServerPort=" + std::to_string(smtpLocal) +
                      "\n[POP3Config]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(pop3Upstream) +
                      "\nServerUseSSL=0\nProxyServerPort=" + std::to_string(pop3Local) + "\n[Proxy]\nSettingType=0\n");
    store_->LoadSettings();
  }
};

TEST_F(TServerRecoveryTest, ServersComeBackByThemselvesAndTellOncePerOutage) {
  TThreadSystemScope threads;
  struct TCase {
    const char* Name;
    bool UpstreamDown;  // else: the POP3 local port is held by another program
  } const cases[] = {{"upstream servers not reachable at first", true},
                     {"local POP3 port held by another program at first", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int smtpUpstream = FreeLoopbackPort(), pop3Upstream = FreeLoopbackPort();
    int smtpLocal = FreeLoopbackPort(), pop3Local = FreeLoopbackPort();
    int smtpFd = -1, pop3Fd = -1, holderFd = -1;
    if (!c.UpstreamDown) {
      smtpFd = ListenLoopback(smtpUpstream);
      pop3Fd = ListenLoopback(pop3Upstream);
      holderFd = ListenLoopback(pop3Local);
      ASSERT_GE(holderFd, 0);
    }
    UseServers(smtpUpstream, pop3Upstream, smtpLocal, pop3Local);
    size_t logBefore = Log().size();
    std::vector<TServersDownNotice> notices;
    int started = 0;
    {
      TAcceleratingServers servers(store_.get());
      servers.SetRetryPauses(40ms, 160ms);
      servers.OnServersDown = [&](const TServersDownNotice& n) { notices.push_back(n); };
      servers.OnServersStarted = [&] { ++started; };
      servers.StartServers();
      // Several tries while the cause lasts, with growing pauses.
      ASSERT_TRUE(threads.Main()->RunUntil(
          [&] { return AnnouncedPauses(Log().substr(logBefore)).size() >= 4; }, 20s));
      // With the upstream down the local ports listen anyway (clients are
      // told why); a port held by another program stays closed.
      EXPECT_EQ(servers.GetIsServersStarted(), c.UpstreamDown);
      EXPECT_EQ(started, 0);
      std::vector<int> pauses = AnnouncedPauses(Log().substr(logBefore));
      EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 4), (std::vector<int>{40, 80, 160, 160}));
      ASSERT_EQ(notices.size(), 1u) << "told once, however often it is tried";
      if (c.UpstreamDown) {
        EXPECT_EQ(notices[0].Cause, TServersDownNotice::kTestFailed);
        EXPECT_EQ(notices[0].Failure.Kind, kProtocolEsmtp);
        EXPECT_EQ(notices[0].Failure.Server, "127.0.0.1:" + std::to_string(smtpUpstream));
        EXPECT_NE(ServersDownMessage(notices[0]).find("127.0.0.1:" + std::to_string(smtpUpstream)),
                  std::string::npos);
        smtpFd = ListenLoopback(smtpUpstream);
        pop3Fd = ListenLoopback(pop3Upstream);
        ASSERT_GE(smtpFd, 0);
        ASSERT_GE(pop3Fd, 0);
      } else {
        EXPECT_EQ(notices[0].Cause, TServersDownNotice::kPortTaken);
        EXPECT_EQ(notices[0].Kind, kProtocolPop3);
        EXPECT_EQ(notices[0].Port, pop3Local);
        EXPECT_EQ(notices[0].Error, 10048);
        EXPECT_EQ(servers.EsmtpServer()->GetState(), kServerStarted);
        EXPECT_NE(ServersDownMessage(notices[0]).find(std::to_string(pop3Local)), std::string::npos);
        ::close(holderFd);
      }
      // The cause has gone: both servers listen without anyone asking.
      ASSERT_TRUE(threads.Main()->RunUntil([&] { return started > 0; }, 20s));
      EXPECT_TRUE(servers.GetIsServersStarted());
      EXPECT_EQ(servers.Pop3Server()->GetListeningPort(), pop3Local);
      EXPECT_EQ(notices.size(), 1u);
    }
    ::close(smtpFd);
    ::close(pop3Fd);
  }
}

TEST_F(TServerRecoveryTest, SystemProxyForMailTakesSocksFromAllProxyAndNamesAProxyRefusingMailPorts) {
  std::vector<std::chrono::milliseconds> pauses;
  SetConnectRetrySleep([&](std::chrono::milliseconds wait) { pauses.push_back(wait); });
  nettest::TPeerProcess tinyproxy, dante;
  uint16_t tinyproxyPort = 0, dantePort = 0;
  std::string why;
  ASSERT_TRUE(nettest::StartTinyproxy(tinyproxy, Path(""), "", "", tinyproxyPort, why,
                                      nettest::kDebianTinyproxyConnectPorts))
      << why;
  ASSERT_TRUE(nettest::StartDante(dante, Path(""), false, dantePort, why)) << why;
  // A plain POP3 server: no extensions, so the bridge's probe is refused.
  nettest::TScriptedPeer mailServer([](int fd) {
    nettest::SendAll(fd, "+OK mail server ready\r\n");
    for (;;) {
      std::string line = nettest::ReadUntil(fd, "\r\n", 5s);
      if (line.empty() || line == "QUIT\r\n") break;
      nettest::SendAll(fd, "-ERR unknown command\r\n");
    }
    nettest::SendAll(fd, "+OK bye\r\n");
  });
  const std::string server = "127.0.0.1:" + std::to_string(mailServer.Port());
  const std::string webProxy = "http://127.0.0.1:" + std::to_string(tinyproxyPort);
  const std::string socksProxy = "socks5h://127.0.0.1:" + std::to_string(dantePort);
  TProxyServerSetting setting;
  setting.ServerHost = "127.0.0.1";
  setting.ServerPort = mailServer.Port();
  setting.ServerUseSSL = false;
  TNetProxySetting system;
  system.SettingType = PROXY_SETTING_SYSTEM;

  struct TCase {
    const char* Name;
    std::map<std::string, std::string> Environment;
    bool Reached;
  } const cases[] = {
      {"only an HTTP proxy that allows 443 and 563", {{"http_proxy", webProxy}, {"https_proxy", webProxy}}, false},
      {"a SOCKS proxy in all_proxy beside it", {{"http_proxy", webProxy}, {"all_proxy", socksProxy}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyEnvironmentScope environment(c.Environment);
    size_t logBefore = Log().size();
    TSettingTestFailure failure;
    EXPECT_EQ(TestServerSetting(kProtocolPop3, setting, system, &failure), c.Reached);
    if (c.Reached) continue;
    EXPECT_TRUE(failure.ProxyRefused);
    EXPECT_EQ(failure.ProxyAnswer, 403);
    EXPECT_EQ(failure.Proxy, "127.0.0.1:" + std::to_string(tinyproxyPort));
    EXPECT_EQ(failure.Server, server);
    std::string log = Log().substr(logBefore);
    EXPECT_NE(log.find("the proxy 127.0.0.1:" + std::to_string(tinyproxyPort) +
                       " refuses tunnels to the mail server " + server),
              std::string::npos)
        << log;
    TServersDownNotice notice;
    notice.Failure = failure;
    std::string message = ServersDownMessage(notice);
    EXPECT_NE(message.find("The proxy 127.0.0.1:" + std::to_string(tinyproxyPort) +
                           " refuses connections to the mail server " + server),
              std::string::npos)
        << message;
  }

  // A bridge with the system setting goes through the SOCKS proxy too: the
  // HTTP proxy would refuse the mail port.
  TProxyEnvironmentScope environment({{"http_proxy", webProxy}, {"all_proxy", socksProxy}});
  SetNetProxySettingSource([] {
    TNetProxySetting s;
    s.SettingType = PROXY_SETTING_SYSTEM;
    return s;
  });
  int port = Serve(1, mailServer.Port(), false);
  TRawClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(client.Line(), "+OK mail server ready\r\n");
  client.SendLine("QUIT");
  EXPECT_EQ(client.Line(), "+OK bye\r\n");
}

}  // namespace
