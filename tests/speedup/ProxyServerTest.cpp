// The local servers' states, the pair of servers with the settings test on
// the job pool, and the settings test on its own.
#include <unistd.h>

#include <regex>

#include "AcceleratingServers.h"
#include "MainThread.h"
#include "SettingTest.h"
#include "SpeedupFixture.h"
#include "ThreadSystem.h"

namespace {

// Builds a proxy setting whose type is PROXY_SETTING_NONE, so a settings test connects straight to
// its targets; every other field keeps its default.
TNetProxySetting Direct() {
  TNetProxySetting direct;
  direct.SettingType = PROXY_SETTING_NONE;
  return direct;
}

// Counts matches of `what` in `text`, overlaps included, because each search restarts one
// character past the last match: "aa" in "aaa" gives 2, and an empty `what` gives text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Drives one server through every state: constructed half-started, started by RestartServer, back
// to half-started, then stopped, and checks that the log names each step.
TEST_F(TSpeedupTest, ServerStatesFollowRestartHalfStartAndClose) {
  server_ = std::make_unique<TProxyServerThread>(1, store_.get());
  EXPECT_EQ(server_->GetState(), kServerHalfStarted);
  // The first constructor argument picks the name: 1 gives the POP3 name and 0 the ESMTP one, each
  // followed by a number; the POP3 name has two spaces before the number.
  EXPECT_TRUE(std::regex_match(server_->GetServerName(), std::regex("POP3  [0-9]+")));
  EXPECT_TRUE(std::regex_match(TProxyServerThread(0, nullptr).GetServerName(), std::regex("ESMTP [0-9]+")));
  EXPECT_FALSE(server_->ToHalfStarted());  // not listening yet
  TProxyServerSetting setting;
  // Port 0 lets the system choose a free port, which GetListeningPort reads back below.
  setting.ProxyServerPort = 0;
  server_->RestartServer(setting);
  ASSERT_EQ(server_->GetState(), kServerStarted);
  int port = server_->GetListeningPort();
  ASSERT_GT(port, 0);
  // A second restart in state 2 changes nothing.
  setting.ProxyServerPort = FreeLoopbackPort();
  server_->RestartServer(setting);
  EXPECT_EQ(server_->GetListeningPort(), port);
  // Half-starting closes the listening socket, so the port reads 0 and a new connection to the old
  // port is refused.
  EXPECT_TRUE(server_->ToHalfStarted());
  EXPECT_EQ(server_->GetState(), kServerHalfStarted);
  EXPECT_EQ(server_->GetListeningPort(), 0);
  TRawClient refused;
  EXPECT_FALSE(refused.Connect(port));
  EXPECT_TRUE(server_->AskClose());
  EXPECT_TRUE(server_->WaitCloseFinish());
  EXPECT_EQ(server_->GetState(), kServerStopped);
  // Once stopped, a second close request and a second wait both report false.
  EXPECT_FALSE(server_->AskClose());
  EXPECT_FALSE(server_->WaitCloseFinish());
  std::string log = Log();
  EXPECT_NE(log.find("RestartServer:POP3  "), std::string::npos);
  EXPECT_NE(log.find("ToHalfStarted: POP3  "), std::string::npos);
  EXPECT_NE(log.find("WaitCloseFinish: POP3  "), std::string::npos);
}

TEST_F(TSpeedupTest, APortInUseLeavesTheServerHalfStartedAndTellsTheStatusHandler) {
  int port = 0;
  // ListenLoopback fills `port` with a port this process already listens on, so the server's bind
  // to it must fail.
  int fd = ListenLoopback(port);
  std::vector<std::vector<int>> calls;
  server_ = std::make_unique<TProxyServerThread>(1, store_.get());
  // Each status call is stored as {kind, port, error}; exactly one is expected, with kind 1, the
  // taken port and error 10048.
  server_->SetStatusHandler([&](int kind, int p, int error) { calls.push_back({kind, p, error}); });
  TProxyServerSetting setting;
  setting.ProxyServerPort = port;
  server_->RestartServer(setting);
  EXPECT_EQ(server_->GetState(), kServerHalfStarted);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<int>{1, port, 10048}));
  ::close(fd);
  // Once the port is free, a restart listens.
  server_->RestartServer(setting);
  // The same setting, retried after the holder closed, now binds the requested port.
  EXPECT_EQ(server_->GetState(), kServerStarted);
  EXPECT_EQ(server_->GetListeningPort(), port);
}

TEST_F(TSpeedupTest, HalfStartingLeavesRunningSessionsAloneAndClosingEndsThemAll) {
  ASSERT_TRUE(StartSim({{"one", "body"}}));
  int port = Serve(1, sim_.Pop3Port(), true);
  TRawClient a, b;
  for (TRawClient* c : {&a, &b}) {
    ASSERT_TRUE(c->Connect(port));
    // Both clients must see the upstream greeting, so both sessions exist before the server
    // half-starts.
    EXPECT_EQ(c->Line().substr(0, 3), "+OK");
  }
  EXPECT_TRUE(server_->HasClients());
  ASSERT_TRUE(server_->ToHalfStarted());
  a.SendLine("NOOP");
  // A session accepted before half-starting still gets answers.
  EXPECT_EQ(a.Line().substr(0, 3), "+OK");
  TRawClient late;
  EXPECT_FALSE(late.Connect(port));
  // Closing the server breaks both sessions; each end is recorded while
  // both are still counted.
  server_->AskClose();
  server_->WaitCloseFinish();
  EXPECT_EQ(a.Rest(), "");
  EXPECT_EQ(b.Rest(), "");
  std::string log = Log();
  EXPECT_EQ(Count(log, "Client Leave, Clients Count: 2"), 2u);
  EXPECT_FALSE(server_->HasClients());
  // Server 1's totals must equal what both raw clients sent and received, so no byte of either
  // session goes uncounted.
  TTrafficCounters totals = Totals(1);
  EXPECT_EQ(totals.FromClient, a.Sent() + b.Sent());
  EXPECT_EQ(totals.ToClient, a.Received() + b.Received());
}

TEST_F(TSpeedupTest, SettingTestReachesBothServersOrFailsWithoutTryingPop3) {
  TThreadSystemScope threads;
  int smtpPort = 0, pop3Port = 0;
  int smtpFd = ListenLoopback(smtpPort), pop3Fd = ListenLoopback(pop3Port);
  TNetProxySetting direct;
  direct.SettingType = PROXY_SETTING_NONE;
  struct TCase {
    int esmtp, pop3;
    bool success;
  } cases[] = {{smtpPort, pop3Port, true}, {FreeLoopbackPort(), pop3Port, false}, {smtpPort, FreeLoopbackPort(), false}};
  for (const TCase& c : cases) {
    TProxyServerSetting esmtp, pop3;
    esmtp.ServerHost = pop3.ServerHost = "127.0.0.1";
    esmtp.ServerPort = c.esmtp;
    pop3.ServerPort = c.pop3;
    int calls = 0;
    // Starts as the opposite of the expected outcome, so a callback that never sets it fails the
    // check.
    bool result = !c.success;
    StartSettingTest(esmtp, pop3, direct, [&](const TProxyServerSetting& e, const TProxyServerSetting& p, bool ok,
                                              const TNetProxySetting&, const TSettingTestFailure&) {
      // The answer must come on the main thread and carry the settings the test was started with.
      EXPECT_TRUE(threads.Main()->IsMainThread());
      EXPECT_EQ(e.ServerPort, c.esmtp);
      EXPECT_EQ(p.ServerPort, c.pop3);
      result = ok;
      ++calls;
    });
    // RunUntil pumps the main thread until the callback has run or 20 seconds pass.
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return calls > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(result, c.success);
    EXPECT_EQ(calls, 1);
  }
  // Only ESMTP was tried when it failed: one target line per attempt.
  std::string log = Log();
  // pop3Port is a target in cases one and two only; case two must stop after ESMTP fails, so POP3
  // was tried only in case one.
  EXPECT_EQ(Count(log, "ServerAddr: 127.0.0.1; Port: " + std::to_string(pop3Port)), 1u);
  ::close(smtpFd);
  ::close(pop3Fd);
}

TEST_F(TSpeedupTest, OnlyTheNewestSettingTestIsAnswered) {
  TThreadSystemScope threads;
  int port = 0;
  int fd = ListenLoopback(port);
  TProxyServerSetting s;
  s.ServerHost = "127.0.0.1";
  s.ServerPort = port;
  std::vector<int> answered;
  // `i` is captured by value, so each callback records which of the two tests answered.
  for (int i = 1; i <= 2; ++i)
    StartSettingTest(s, s, Direct(),
                     [&answered, i](const TProxyServerSetting&, const TProxyServerSetting&, bool,
                                    const TNetProxySetting&, const TSettingTestFailure&) { answered.push_back(i); });
  ASSERT_TRUE(threads.Main()->RunUntil([&] { return !answered.empty(); }, std::chrono::seconds(20)));
  // Give the first test every chance to answer too.
  threads.Main()->RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(answered, std::vector<int>{2});
  // A cancelled test finishes on its worker, but nobody hears of it.
  StartSettingTest(s, s, Direct(),
                   [&](const TProxyServerSetting&, const TProxyServerSetting&, bool, const TNetProxySetting&,
                       const TSettingTestFailure&) {
                     answered.push_back(3);
                   });
  // The test is cancelled right after it starts, so its later result must not reach the callback.
  CancelSettingTest();
  threads.Main()->RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(answered, std::vector<int>{2});
  ::close(fd);
}

TEST_F(TSpeedupTest, AcceleratingServersStartAfterTheTestAndServeMail) {
  TThreadSystemScope threads;
  ASSERT_TRUE(StartSim({{"hello", "line one\n.dot line"}}));
  int pop3Local = FreeLoopbackPort(), smtpLocal = FreeLoopbackPort();
  UseSimForBothServers(pop3Local, smtpLocal);
  int started = 0, failed = 0;
  {
    // StartServers first runs the settings test; only when it passes does OnServersStarted fire,
    // and when it fails OnStartFailed fires instead.
    TAcceleratingServers servers(store_.get());
    servers.OnServersStarted = [&] { ++started; };
    servers.OnStartFailed = [&] { ++failed; };
    EXPECT_FALSE(servers.GetIsServersStarted());
    EXPECT_TRUE(servers.StartServers());
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return started > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(servers.GetIsServersStarted());
    EXPECT_EQ(servers.Pop3Server()->GetListeningPort(), pop3Local);
    std::string direct = RunProgram({"curl", "-sS", "--cacert", sim_.CaFile(), "-u", "demo@zentra.example:demo",
                                     "pop3s://127.0.0.1:" + std::to_string(sim_.Pop3Port()) + "/1"})
                             .output;
    // The same message fetched from the simulator directly over POP3S and through the plain local
    // port must give identical output.
    EXPECT_EQ(RunProgram({"curl", "-sS", "-u", "demo@zentra.example:demo", LocalPop3Url(pop3Local, "1")}).output,
              direct);
    EXPECT_TRUE(servers.StopServers());
    EXPECT_FALSE(servers.GetIsServersStarted());
    // A restart after a settings change runs the test again.
    servers.StartServers();
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return started > 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(servers.GetIsServersStarted());
    // An upstream that went away: the test fails, the local ports listen
    // all the same (clients are told why), and "started" is not raised.
    sim_.Stop();
    // The simulator is stopped before the restart, so this round's settings test must fail.
    servers.StopServers();
    servers.StartServers();
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return failed > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(servers.GetIsServersStarted());
    EXPECT_EQ(started, 2);
    TRawClient client;
    ASSERT_TRUE(client.Connect(pop3Local));
    // rfind with position 0 checks that the greeting starts with the error text naming the
    // unreachable server.
    EXPECT_EQ(client.Line().rfind("-ERR [SYS/TEMP] Tavrin cannot reach the mail server 127.0.0.1:", 0), 0u);
  }
  // The servers object was destroyed at the end of the block, so both its create and destroy lines
  // are in the log.
  std::string log = Log();
  EXPECT_NE(log.find("TAcceleratingServers.Create "), std::string::npos);
  EXPECT_NE(log.find("TAcceleratingServers.Destroy "), std::string::npos);
  // Server 1's traffic counters remain readable and positive after the servers are destroyed.
  EXPECT_GT(Totals(1).ToClient, 0);
}

}  // namespace
