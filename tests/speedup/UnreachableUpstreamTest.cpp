// The local servers listen whatever the upstream does, and a mail program
// that connects while the upstream cannot be reached gets the protocol's
// error reply naming the reason (which it shows to the user) instead of a
// refused or silently dropped connection.
#include <unistd.h>

#include "AcceleratingServers.h"
#include "BridgeThread.h"
#include "Language.h"
#include "SpeedupFixture.h"

namespace {

using namespace std::chrono_literals;

// Six cases: each starts a local proxy server whose upstream fails in one way (black-holed,
// unresolvable or refused), connects a raw client, and expects exactly one reply line before the
// session ends.
TEST_F(TSpeedupTest, ClientsOfAnUnreachableUpstreamAreToldWhy) {
  // The black hole's port serves both "Connection timed out." cases.
  TBlackHole blackHole;
  // This port was bound and then released, so nothing listens on it and the upstream connect is
  // refused.
  const int refusedPort = FreeLoopbackPort();
  struct TCase {
    const char* Name;
    int Kind;
    std::string Host;
    int Port;
    std::string Reason;  // the socket layer's text for the failure
  } const cases[] = {
      {"POP3, black-holed upstream", kProtocolPop3, "127.0.0.1", blackHole.Port(), "Connection timed out."},
      {"ESMTP, black-holed upstream", kProtocolEsmtp, "127.0.0.1", blackHole.Port(), "Connection timed out."},
      {"POP3, unresolvable upstream", kProtocolPop3, "no-such-host.invalid", 995, "Host not found."},
      {"ESMTP, unresolvable upstream", kProtocolEsmtp, "no-such-host.invalid", 465, "Host not found."},
      {"POP3, nothing listening upstream", kProtocolPop3, "127.0.0.1", refusedPort, "Connection refused."},
      {"ESMTP, nothing listening upstream", kProtocolEsmtp, "127.0.0.1", refusedPort, "Connection refused."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyServerThread server(c.Kind, store_.get());
    TProxyServerSetting setting;
    setting.ServerHost = c.Host;
    setting.ServerPort = c.Port;
    setting.ServerUseSSL = true;
    // Local port 0 leaves the choice of port to the start; GetListeningPort reports the port
    // actually used.
    setting.ProxyServerPort = 0;
    // A connect to the black hole only ends through this connect timeout, so the timeout is kept
    // short.
    setting.Timeouts.Connect = 300;
    server.RestartServer(setting);
    ASSERT_EQ(server.GetState(), kServerStarted);
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.GetListeningPort()));
    // For example, the POP3 unresolvable case expects "-ERR [SYS/TEMP] Tavrin cannot reach the
    // mail server no-such-host.invalid:995: Host not found." plus CR LF, and the ESMTP cases start
    // with "421 localhost " instead.
    const std::string expected = std::string(c.Kind == kProtocolPop3 ? "-ERR [SYS/TEMP] " : "421 localhost ") +
                                 "Tavrin cannot reach the mail server " + c.Host + ":" + std::to_string(c.Port) +
                                 ": " + c.Reason + "\r\n";
    EXPECT_EQ(client.Line(), expected);
    EXPECT_EQ(client.Rest(), "") << "the session ends after the reply";
    // Each case's server is closed and waited for before the next case starts its own server.
    server.AskClose();
    server.WaitCloseFinish();
  }
}

TEST_F(TSpeedupTest, ReplyTextsStayOneShortLine) {
  // CR, LF and tab each become one space, so "said:\r\n403" turns into "said:  403" with two
  // spaces.
  EXPECT_EQ(SanitizeReplyText("proxy said:\r\n403 Forbidden\tnow"), "proxy said:  403 Forbidden now");
  std::string cut = SanitizeReplyText(std::string(600, 'x'));
  // 600 characters are cut to 400: 397 of the input followed by "...".
  EXPECT_EQ(cut.size(), 400u);
  EXPECT_EQ(cut.substr(397), "...");
}

// Both upstreams are unresolvable while both local ports are fixed in advance, so the test can
// connect to them after the settings test has failed.
TEST_F(TSpeedupTest, AFailedSettingsTestStillOpensTheLocalPortsAndKeepsTelling) {
  TThreadSystemScope threads;
  SetLangFileName(SourceDir() + "/lang/enUS.lng");
  const int smtpLocal = FreeLoopbackPort(), pop3Local = FreeLoopbackPort();
  WriteFileText(Path("Tavrin.ini"), "[ESMTPConfig]\nServerHost=no-such-host.invalid\nServerPort=465\n"
                                    "ServerUseSSL=1\nProxyServerPort=" + std::to_string(smtpLocal) +
                                        "\n[POP3Config]\nServerHost=no-such-host.invalid\nServerPort=995\n"
                                        "ServerUseSSL=1\nProxyServerPort=" + std::to_string(pop3Local) +
                                        "\n[Proxy]\nSettingType=0\n");
  store_->LoadSettings();
  std::vector<TServersDownNotice> notices;
  int started = 0, failed = 0;
  {
    TAcceleratingServers servers(store_.get());
    servers.SetRetryPauses(5s, 5s);
    servers.OnServersDown = [&](const TServersDownNotice& n) { notices.push_back(n); };
    servers.OnServersStarted = [&] { ++started; };
    servers.OnStartFailed = [&] { ++failed; };
    servers.StartServers();
    // Waits up to 20 seconds, running the main thread's events, until OnStartFailed has fired at
    // least once.
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return failed > 0; }, 20s));
    EXPECT_TRUE(servers.GetIsServersStarted()) << "both local ports listen";
    EXPECT_EQ(servers.Pop3Server()->GetListeningPort(), pop3Local);
    EXPECT_EQ(servers.EsmtpServer()->GetListeningPort(), smtpLocal);
    EXPECT_EQ(started, 0) << "started means working, which it is not";
    ASSERT_EQ(notices.size(), 1u) << "the balloon stays";
    EXPECT_NE(ServersDownMessage(notices[0]).find("no-such-host.invalid:465"), std::string::npos);
    TRawClient client;
    ASSERT_TRUE(client.Connect(pop3Local));
    EXPECT_EQ(client.Line(), "-ERR [SYS/TEMP] Tavrin cannot reach the mail server no-such-host.invalid:995: "
                             "Host not found.\r\n");
  }
  // The language file set at the start of this test is cleared so later tests do not use it.
  SetLangFileName("");
}

}  // namespace
