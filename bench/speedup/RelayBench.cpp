// The bridge against direct retrieval and nginx's mail proxy, and many idle
// sessions at once.
#include "RelayBench.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "../net/NetTestPeers.h"
#include "ProxyServerThread.h"
#include "SpeedupPeers.h"
#include "StorageManager.h"
#include "support/TestSupport.h"

namespace {
using TClock = std::chrono::steady_clock;
// Bytes in a MiB as a double, so byte counts divide to MiB/s without integer truncation.
constexpr double kMiB = 1024.0 * 1024.0;

// Resident set size in KiB from the VmRSS line of /proc/self/status; atol skips the spaces after
// the six-character key and stops at " kB"; 0 if the line is absent.
long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// nginx's mail proxy asks an HTTP service where to send each log-in; this
// one sends every log-in to one POP3 server.
class TMailAuthService {
 public:
  // Listens and starts its thread at once, so Port is valid as soon as the constructor returns.
  explicit TMailAuthService(int upstreamPort) : upstreamPort_(upstreamPort) {
    listenFd_ = ListenLoopback(port_);
    thread_ = std::thread([this] { Loop(); });
  }
  // Setting stop_ before join lets Loop leave within one 50 ms poll.
  ~TMailAuthService() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
  }
  int Port() const { return port_; }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      // The 50 ms timeout keeps stop_ checked while no connection comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request = nettest::ReadUntil(fd, "\r\n\r\n", std::chrono::seconds(5));
      nettest::SendAll(fd, "HTTP/1.0 200 OK\r\nAuth-Status: OK\r\nAuth-Server: 127.0.0.1\r\nAuth-Port: " +
                               std::to_string(upstreamPort_) + "\r\n\r\n");
      ::close(fd);
    }
  }
  int upstreamPort_;
  int port_ = 0;
  int listenFd_ = -1;
  // Atomic because the destructor writes it on one thread while Loop reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// nginx with only its mail module, a private configuration in `dir`, and
// the default proxy settings; POP3 on the returned port.
bool StartNginxMail(nettest::TPeerProcess& process, const std::string& dir, int authPort, uint16_t& port) {
  // Without nginx or this module only the other ways are measured.
  const char* module = "/usr/lib/nginx/modules/ngx_mail_module.so";
  if (nettest::FindProgram("nginx").empty() || access(module, R_OK) != 0) {
    std::printf("nginx or its mail module (libnginx-mod-mail) is not installed\n");
    return false;
  }
  // Each attempt takes a fresh port, since a port found free can be taken before nginx binds it; a
  // failed start or a port that never listens moves on to the next attempt.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = FreeLoopbackPort();
    std::string conf = dir + "nginx.conf";
    // daemon off keeps nginx in the foreground under the peer process; the pid file and error log
    // stay in `dir`, and auth_http points at the auth service.
    WriteFileText(conf, std::string("load_module ") + module + ";\n" +
                            "worker_processes 1;\ndaemon off;\npid " + dir + "nginx.pid;\nerror_log " + dir +
                            "nginx-error.log;\nevents { worker_connections 1024; }\n"
                            "mail {\n  auth_http 127.0.0.1:" + std::to_string(authPort) +
                            "/auth;\n  pop3_auth plain;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                            ";\n    protocol pop3;\n  }\n}\n");
    // -p sets the prefix to `dir` and -e sends startup errors to the same log as the
    // configuration.
    if (!process.Start({nettest::FindProgram("nginx"), "-p", dir, "-e", dir + "nginx-error.log", "-c", conf},
                       dir + "nginx.out"))
      continue;
    if (nettest::WaitForListening(port, std::chrono::seconds(10))) return true;
    // Stopped before the next attempt so two instances never run at once.
    process.Stop();
  }
  std::printf("nginx did not start; see %snginx-error.log\n", dir.c_str());
  return false;
}

}  // namespace

void RelayFigures(TStorageManager& store, const std::string& dir, const std::string& message) {
  std::printf("\n== 4. plain relay of a 20 MiB RETR: direct, the bridge, nginx's mail proxy ==\n");
  // One mailbox, "bench" / "pw", holding `message` as its only message.
  TDovecotPeer dovecot;
  if (!dovecot.Start(dir + "dovecot", "bench", "pw", {message})) {
    std::printf("dovecot did not start\n");
    return;
  }
  auto bridge = StartLoopbackBridge(1, &store, dovecot.Port(), false);
  // Sends every log-in through nginx on to the same dovecot.
  TMailAuthService auth(dovecot.Port());
  nettest::TPeerProcess nginx;
  uint16_t nginxPort = 0;
  bool nginxUp = StartNginxMail(nginx, dir, auth.Port(), nginxPort);

  struct TWay {
    const char* Name;
    int Port;
    TThroughput Speed;
  };
  // ways[0] has to stay the direct way: the ratios below divide by its figures.
  std::vector<TWay> ways = {{"direct from dovecot", dovecot.Port(), {}},
                            {"through the bridge", bridge->GetListeningPort(), {}}};
  if (nginxUp) ways.push_back({"through nginx's mail proxy", nginxPort, {}});
  // A warm-up retrieval, not counted; its body is the reference every timed retrieval must equal.
  TRetrResult warm;
  if (!Retrieve(dovecot.Port(), false, "bench", "pw", warm)) std::printf("direct RETR failed\n");
  const std::string expected = warm.body;
  bool exact = true;
  constexpr int kRounds = 5;
  // The ways take turns, so that load from elsewhere hits them alike.
  for (int round = 0; round < kRounds; ++round) {
    for (TWay& way : ways) {
      TRetrResult r;
      if (!Retrieve(way.Port, false, "bench", "pw", r)) {
        std::printf("RETR %s failed\n", way.Name);
        exact = false;
        continue;
      }
      exact = exact && r.body == expected;
      // 20 MiB in 0.25 s gives 80 MiB/s.
      way.Speed.rounds.push_back(r.bytes / kMiB / r.seconds);
    }
  }
  std::printf("every round exact: %s (%zu message bytes on the wire, %d rounds; best / median)\n",
              exact ? "yes" : "NO", expected.size(), kRounds);
  // Best is divided by best and median by median, so each ratio compares like with like.
  const TThroughput& direct = ways[0].Speed;
  for (const TWay& way : ways)
    std::printf("%-28s %7.1f / %7.1f MiB/s   ratio to direct %.2f / %.2f\n", way.Name, way.Speed.Best(),
                way.Speed.Median(), way.Speed.Best() / direct.Best(), way.Speed.Median() / direct.Median());
  // The bridge closes first, then its upstreams, nginx and dovecot.
  bridge->AskClose();
  bridge->WaitCloseFinish();
  nginx.Stop();
  dovecot.Stop();
}

void IdleFigures(TSimPeer& sim, TStorageManager& store, int count) {
  std::printf("\n== 5. %d idle logged-in POP3 sessions through the bridge ==\n", count);
  auto server = StartLoopbackBridge(1, &store, sim.Pop3Port(), true);
  int port = server->GetListeningPort();
  // One session first, so that shared state (the TLS context, caches) is
  // not counted per session.
  {
    TRawClient warm;
    warm.Connect(port);
    warm.Line();
    warm.SendLine("QUIT");
    warm.Line();
  }
  // Waits until the warm-up session has gone, so its memory is in `before` and not counted per
  // session.
  WaitFor([&] { return !server->HasClients(); }, std::chrono::seconds(30));
  long before = RssKb();
  std::vector<std::unique_ptr<TRawClient>> idle;
  int loggedIn = 0;
  auto opening = TClock::now();
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<TRawClient>();
    // Opening stops at the first failed connect; the sessions opened up to then are kept.
    if (!c->Connect(port)) break;
    c->Line();
    c->SendLine("USER idle" + std::to_string(i) + "@zentra.example");
    c->Line();
    c->SendLine("PASS pw");
    // A session is kept open whether or not PASS got +OK; loggedIn counts only the +OK ones.
    if (c->Line().rfind("+OK", 0) == 0) ++loggedIn;
    idle.push_back(std::move(c));
  }
  double openSeconds = std::chrono::duration<double>(TClock::now() - opening).count();
  long after = RssKb();
  std::printf("%d of %d sessions logged in (%.1f s to open them all)\n", loggedIn, count, openSeconds);
  std::printf("memory per idle session (bridge thread, both connections, upstream TLS, client side): %.1f KiB "
              "(goal: under 64 KiB)\n",
              static_cast<double>(after - before) / count);
  auto closing = TClock::now();
  server->AskClose();
  // Every client sees its connection end first (each bridge closes both
  // sides as soon as it wakes), then the server has joined every thread.
  int ended = 0;
  // A client counts as ended when Rest returns an empty string.
  for (auto& c : idle) ended += c->Rest().empty() ? 1 : 0;
  double endedSeconds = std::chrono::duration<double>(TClock::now() - closing).count();
  server->WaitCloseFinish();
  // Both times run from the same start, so closeSeconds includes endedSeconds.
  double closeSeconds = std::chrono::duration<double>(TClock::now() - closing).count();
  std::printf("closing the server with all of them open: every client saw its end after %.3f s (%d of %d), "
              "the server had stopped after %.3f s (goal: under 2 s)\n",
              endedSeconds, ended, count, closeSeconds);
}
