// Figures of the mail bridges against zentra-sim on loopback:
//  1. RETR of a 20 MiB message through the POP3 bridge with ZKRETR, through
//     the bridge as a plain relay (simulator without extensions), and
//     straight from the simulator over TLS: throughput and upstream bytes;
//  2. 200 simultaneous POP3 sessions of 50 messages each through the
//     bridge: all exact, sessions per second, peak memory, memory per idle
//     session;
//  3. a 10 MiB message through the ESMTP bridge with DATAEX;
//  4. a 20 MiB RETR from a plain dovecot directly, through the bridge as a
//     plain relay and through nginx's mail proxy (RelayBench.cpp);
//  5. 1,000 idle sessions: memory per session and closing time.
// Prints figures; never fails a build. Arguments pick sections: retr,
// sessions, smtp, relay, idle (all by default).
#include <json/json.h>
#include <algorithm>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "LogFile.h"
#include "NetProxy.h"
#include "ProxyServerThread.h"
#include "Socket.h"
#include "SpeedupPeers.h"
#include "StorageManager.h"
#include "TCPStream.h"
#include "RelayBench.h"
#include "TlsSession.h"
#include "support/TestSupport.h"

namespace {
using TClock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

long ProcStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// A counter of the kernel's TCP extension statistics (/proc/net/netstat),
// such as ListenOverflows: connections the listen queue had no room for.
long long TcpExtCounter(const std::string& name) {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value)
      if (key == name) return std::atoll(value.c_str());
  }
  return -1;
}

// Mail-like text: words from a small vocabulary, lines of about 70 bytes.
std::string MailText(size_t bytes, unsigned seed) {
  static const char* words[] = {"the", "order", "meeting", "please", "review", "attached", "numbers", "quarter",
                                "regards", "team", "schedule", "project", "update", "client", "budget", "thanks",
                                "tomorrow", "report", "draft", "final", "contract", "office", "travel", "notes"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 100);
  size_t lineStart = 0;
  while (text.size() < bytes) {
    text += words[random() % 24];
    if (random() % 9 == 0) text += std::to_string(random() % 100000);
    if (text.size() - lineStart > 68) {
      text += "\n";
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  return text;
}

void WriteData(const std::string& path) {
  Json::Value root;
  Json::Value big;
  big["address"] = "big@zentra.example";
  big["password"] = "big";
  big["companyBook"] = false;
  Json::Value message;
  message["from"] = "a@zentra.example";
  message["to"] = "big@zentra.example";
  message["subject"] = "twenty MiB";
  message["date"] = "Mon, 07 Dec 2026 09:00:00 +0000";
  message["body"] = MailText(20 * 1024 * 1024, 1);
  big["mailbox"].append(message);
  root["accounts"].append(big);
  for (int a = 0; a < 200; ++a) {
    Json::Value account;
    account["address"] = "user" + std::to_string(a) + "@zentra.example";
    account["password"] = "pw";
    account["companyBook"] = false;
    for (int m = 0; m < 50; ++m) {
      Json::Value item;
      item["from"] = "a@zentra.example";
      item["to"] = account["address"];
      item["subject"] = "message " + std::to_string(m);
      item["date"] = "Mon, 07 Dec 2026 09:00:00 +0000";
      item["body"] = MailText(2000 + 97 * m, 100 + m);
      account["mailbox"].append(item);
    }
    root["accounts"].append(account);
  }
  // Accounts for the idle sessions: logged in, nothing fetched.
  for (int a = 0; a < 1000; ++a) {
    Json::Value account;
    account["address"] = "idle" + std::to_string(a) + "@zentra.example";
    account["password"] = "pw";
    account["companyBook"] = false;
    Json::Value item;
    item["from"] = "a@zentra.example";
    item["to"] = account["address"];
    item["subject"] = "waiting";
    item["date"] = "Mon, 07 Dec 2026 09:00:00 +0000";
    item["body"] = "short";
    account["mailbox"].append(item);
    root["accounts"].append(account);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  WriteFileText(path, Json::writeString(builder, root));
}

// Reads a multi-line answer's body in large blocks until its closing line,
// as an efficient mail client does; the status line was read already.
bool ReadBody(ITCPStream& stream, std::string& body) {
  constexpr int kBlock = 256 * 1024;
  static thread_local std::unique_ptr<char[]> block(new char[kBlock]);
  body.clear();
  body.reserve(24 * 1024 * 1024);
  for (;;) {
    int n = stream.Read(block.get(), kBlock);
    if (n <= 0) return false;
    body.append(block.get(), static_cast<size_t>(n));
    // Dot-stuffing makes CR LF "." CR LF the end and nothing else.
    if (body == ".\r\n") {
      body.clear();
      return true;
    }
    if (body.size() >= 5 && body.compare(body.size() - 5, 5, "\r\n.\r\n") == 0) {
      body.resize(body.size() - 3);
      return true;
    }
  }
}

}  // namespace

// POP3 RETR 1 for `user` over a plain stream (the bridge) or TLS (the sim).
bool Retrieve(int port, bool tls, const std::string& user, const std::string& password, TRetrResult& result) {
  TRefPtr<ISocketHandler> socket = CreateSocketHandler();
  socket->SetHost("127.0.0.1");
  socket->SetPort(static_cast<uint16_t>(port));
  socket->SetUseSSL(tls);
  if (!socket->Connect()) return false;
  TRefPtr<ITCPStream> stream = CreateTCPStream(socket);
  std::string line;
  if (!stream->ReadLine(line)) return false;
  for (const std::string& command : {"USER " + user, "PASS " + password}) {
    if (!stream->WriteLine(command) || !stream->ReadLine(line) || line[0] != '+') return false;
  }
  auto start = TClock::now();
  if (!stream->WriteLine("RETR 1") || !stream->ReadLine(line) || line[0] != '+') return false;
  if (!ReadBody(*stream, result.body)) return false;
  result.seconds = Seconds(start);
  result.bytes = static_cast<int64_t>(result.body.size());
  stream->WriteLine("QUIT");
  stream->ReadLine(line);
  socket->Close();
  return true;
}

namespace {
// The error lines of the bridges' log, counted by their text (time stamp
// and thread left out), so that failed sessions show their cause.
void PrintLogErrors(const std::string& logPath, size_t from) {
  std::string log = ReadFileText(logPath);
  std::map<std::string, int> errors;
  for (size_t at = log.find("[ERROR]", from); at != std::string::npos; at = log.find("[ERROR]", at + 1)) {
    size_t end = log.find('\n', at);
    std::string text = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t tag = text.find(">> ");
    ++errors[tag == std::string::npos ? text : text.substr(tag + 3)];
  }
  for (const auto& [text, count] : errors) std::printf("  log: %d x %s\n", count, text.c_str());
}


void RetrievalFigures(TSimPeer& sim, TSimPeer& plainSim, TStorageManager& store) {
  std::printf("\n== 1. RETR of a 20 MiB message ==\n");
  constexpr int kRounds = 5;
  TRetrResult direct, compressed, relayed;
  TThroughput directSpeed, compressedSpeed, relayedSpeed;
  // A round that warms the caches, not counted.
  if (!Retrieve(sim.Pop3Port(), true, "big@zentra.example", "big", direct)) std::printf("direct RETR failed\n");
  std::string expected = direct.body;
  auto server = StartLoopbackBridge(1, &store, sim.Pop3Port(), true);
  auto plain = StartLoopbackBridge(1, &store, plainSim.Pop3Port(), true);
  bool exact = true;
  int64_t zkUpstream = 0, relayUpstream = 0;
  // The three ways take turns, so that load from elsewhere hits them alike.
  for (int round = 0; round < kRounds; ++round) {
    if (!Retrieve(sim.Pop3Port(), true, "big@zentra.example", "big", direct)) std::printf("direct RETR failed\n");
    directSpeed.rounds.push_back(direct.bytes / kMiB / direct.seconds);
    exact = exact && direct.body == expected;

    TTrafficCounters before = store.GetStatistics(1);
    if (!Retrieve(server->GetListeningPort(), false, "big@zentra.example", "big", compressed))
      std::printf("bridge RETR failed\n");
    WaitFor([&] { return !server->HasClients(); }, std::chrono::seconds(30));
    TTrafficCounters after = store.GetStatistics(1);
    zkUpstream = after.FromServer - before.FromServer;
    compressedSpeed.rounds.push_back(compressed.bytes / kMiB / compressed.seconds);
    exact = exact && compressed.body == expected;

    before = after;
    if (!Retrieve(plain->GetListeningPort(), false, "big@zentra.example", "big", relayed))
      std::printf("plain relay RETR failed\n");
    WaitFor([&] { return !plain->HasClients(); }, std::chrono::seconds(30));
    relayUpstream = store.GetStatistics(1).FromServer - before.FromServer;
    relayedSpeed.rounds.push_back(relayed.bytes / kMiB / relayed.seconds);
    exact = exact && relayed.body == expected;
  }
  server->AskClose();
  server->WaitCloseFinish();
  plain->AskClose();
  plain->WaitCloseFinish();
  std::printf("every round exact: %s (%lld message bytes on the wire, %d rounds; best / median)\n",
              exact ? "yes" : "NO", static_cast<long long>(expected.size()), kRounds);
  std::printf("direct from the simulator (TLS):   %7.1f / %7.1f MiB/s\n", directSpeed.Best(), directSpeed.Median());
  std::printf("bridge with ZKRETR (decompressed): %7.1f / %7.1f MiB/s, upstream %lld bytes per RETR (%.1f %% of the "
              "message)\n",
              compressedSpeed.Best(), compressedSpeed.Median(), static_cast<long long>(zkUpstream),
              100.0 * zkUpstream / expected.size());
  std::printf("bridge as plain relay:             %7.1f / %7.1f MiB/s, upstream %lld bytes per RETR; %.0f %% / %.0f %% "
              "of direct speed\n",
              relayedSpeed.Best(), relayedSpeed.Median(), static_cast<long long>(relayUpstream),
              100.0 * relayedSpeed.Best() / directSpeed.Best(), 100.0 * relayedSpeed.Median() / directSpeed.Median());
}

// One POP3 session of `user`: LIST, RETR every message, QUIT; each message
// compared with `expected`.
bool Session(int port, const std::string& user, const std::vector<std::string>& expected, std::string& failure) {
  TRawClient c;
  failure = "connect";
  if (!c.Connect(port)) return false;
  failure = "greeting";
  if (c.Line().rfind("+OK", 0) != 0) return false;
  c.SendLine("USER " + user);
  c.Line();
  c.SendLine("PASS pw");
  failure = "log-in";
  if (c.Line().rfind("+OK", 0) != 0) return false;
  c.SendLine("LIST");
  std::string list = c.MultiLine();
  failure = "LIST";
  if (std::count(list.begin(), list.end(), '\n') != static_cast<long>(expected.size()) + 2) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    c.SendLine("RETR " + std::to_string(i + 1));
    std::string answer = c.MultiLine();
    size_t body = answer.find("\r\n") + 2;
    failure = "RETR " + std::to_string(i + 1) + " (" + std::to_string(answer.size()) + " bytes)";
    if (answer.compare(body, std::string::npos, expected[i]) != 0) return false;
  }
  c.SendLine("QUIT");
  failure = "QUIT";
  return c.Line().rfind("+OK", 0) == 0;
}

// Bytes the allocator has handed out and not got back (all arenas).
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Resident KiB of the thread stacks: the anonymous mappings of exactly the
// default stack size (8 MiB).
long StackRssKb() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool stack = false;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Size:", 0) == 0) stack = std::atol(line.c_str() + 5) == 8192;
    if (stack && line.rfind("Rss:", 0) == 0) total += std::atol(line.c_str() + 4);
  }
  return total;
}

// RSS growth per session while 200 sessions are logged in and wait: the
// bridge thread, both connections, the upstream TLS session and the test
// client's side. The sessions end before it returns.
double IdleKiBPerSession(TProxyServerThread& server, int port, double& heapKiB, double& stackKiB) {
  WaitFor([&] { return !server.HasClients(); }, std::chrono::seconds(30));
  long before = ProcStatusKb("VmRSS:");
  size_t heapBefore = HeapInUse();
  long stackBefore = StackRssKb();
  std::vector<std::unique_ptr<TRawClient>> idle;
  for (int a = 0; a < 200; ++a) {
    auto c = std::make_unique<TRawClient>();
    c->Connect(port);
    c->Line();
    c->SendLine("USER user" + std::to_string(a) + "@zentra.example");
    c->Line();
    c->SendLine("PASS pw");
    c->Line();
    idle.push_back(std::move(c));
  }
  long after = ProcStatusKb("VmRSS:");
  heapKiB = (static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore)) / 1024.0 / 200.0;
  stackKiB = (StackRssKb() - stackBefore) / 200.0;
  idle.clear();
  WaitFor([&] { return !server.HasClients(); }, std::chrono::seconds(30));
  return (after - before) / 200.0;
}

// Heap that 50 logged-in TLS connections to the simulator hold, per
// connection: the part of an idle session that belongs to OpenSSL.
double TlsHeapKiBPerConnection(int port) {
  std::vector<TRefPtr<ISocketHandler>> sockets;
  std::vector<TRefPtr<ITCPStream>> streams;
  size_t before = 0;
  // The first connection builds the shared TLS context: not counted.
  for (int i = 0; i <= 50; ++i) {
    if (i == 1) before = HeapInUse();
    TRefPtr<ISocketHandler> socket = CreateSocketHandler();
    socket->SetHost("127.0.0.1");
    socket->SetPort(static_cast<uint16_t>(port));
    socket->SetUseSSL(true);
    if (!socket->Connect()) return -1;
    TRefPtr<ITCPStream> stream = CreateTCPStream(socket);
    std::string line;
    stream->ReadLine(line);
    sockets.push_back(socket);
    streams.push_back(stream);
  }
  double perConnection = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / 1024.0 / 50.0;
  for (auto& socket : sockets) socket->Close();
  return perConnection;
}

void SessionFigures(TSimPeer& sim, TStorageManager& store, const std::string& logPath) {
  std::printf("\n== 2. 200 simultaneous POP3 sessions, 50 messages each ==\n");
  std::printf("heap held by one idle upstream TLS connection: %.1f KiB\n", TlsHeapKiBPerConnection(sim.Pop3Port()));
  std::vector<std::vector<std::string>> expected(200);
  auto server = StartLoopbackBridge(1, &store, sim.Pop3Port(), true);
  int port = server->GetListeningPort();
  // First in a fresh state, where every page a session touches is new.
  double heapKiB = 0, stackKiB = 0;
  double rssKiB = IdleKiBPerSession(*server, port, heapKiB, stackKiB);
  std::printf("200 idle sessions (bridge thread, two connections, upstream TLS, client side included): "
              "%.1f KiB per session (heap in use %.1f KiB, stack pages %.1f KiB)\n",
              rssKiB, heapKiB, stackKiB);
  // The expected answers, fetched once through the bridge by one client and
  // checked against a direct TLS retrieval of the first message.
  for (int a = 0; a < 200; ++a) {
    TRawClient c;
    c.Connect(port);
    c.Line();
    c.SendLine("USER user" + std::to_string(a) + "@zentra.example");
    c.Line();
    c.SendLine("PASS pw");
    c.Line();
    for (int m = 1; m <= 50; ++m) {
      c.SendLine("RETR " + std::to_string(m));
      std::string answer = c.MultiLine();
      expected[a].push_back(answer.substr(answer.find("\r\n") + 2));
    }
    c.SendLine("QUIT");
    c.Line();
  }
  TRetrResult check;
  Retrieve(sim.Pop3Port(), true, "user7@zentra.example", "pw", check);
  std::string firstBody = expected[7][0].substr(0, expected[7][0].size() - 3);  // without ".\r\n"
  std::printf("bridge answer equals direct retrieval: %s\n", firstBody == check.body ? "yes" : "NO");

  long rssBefore = ProcStatusKb("VmRSS:");
  size_t logBefore = ReadFileText(logPath).size();
  long long overflowsBefore = TcpExtCounter("ListenOverflows");
  std::atomic<int> good{0};
  std::mutex failuresLock;
  std::map<std::string, int> failures;
  std::vector<std::thread> clients;
  auto start = TClock::now();
  for (int a = 0; a < 200; ++a)
    clients.emplace_back([&, a] {
      std::string failure;
      if (Session(port, "user" + std::to_string(a) + "@zentra.example", expected[a], failure)) {
        ++good;
      } else {
        std::lock_guard<std::mutex> lock(failuresLock);
        ++failures[failure];
      }
    });
  for (auto& t : clients) t.join();
  double seconds = Seconds(start);
  std::printf("sessions complete and exact: %d of 200 in %.2f s: %.1f sessions/s, %.0f messages/s\n", good.load(),
              seconds, 200 / seconds, 200 * 50 / seconds);
  for (const auto& [step, count] : failures) std::printf("  %d sessions failed at %s\n", count, step.c_str());
  PrintLogErrors(logPath, logBefore);
  std::printf("listen queue overflows during the run (whole machine): %lld\n",
              TcpExtCounter("ListenOverflows") - overflowsBefore);
  std::printf("peak RSS of the process (bridges, clients, caches): %ld KiB (before the run %ld KiB)\n",
              ProcStatusKb("VmHWM:"), rssBefore);

  rssKiB = IdleKiBPerSession(*server, port, heapKiB, stackKiB);
  std::printf("200 idle sessions after the run: %.1f KiB per session (heap in use %.1f KiB, stack pages %.1f KiB)\n",
              rssKiB, heapKiB, stackKiB);
  server->AskClose();
  server->WaitCloseFinish();
}

void SmtpFigures(TSimPeer& sim, TStorageManager& store) {
  std::printf("\n== 3. a 10 MiB message through the ESMTP bridge with DATAEX ==\n");
  auto server = StartLoopbackBridge(0, &store, sim.SmtpPort(), true);
  std::string text = MailText(10 * 1024 * 1024, 7);
  std::string wire;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    if (lf == std::string::npos) lf = text.size();
    wire += text.substr(from, lf - from) + "\r\n";
    from = lf + 1;
  }
  TRawClient c;
  c.Connect(server->GetListeningPort());
  c.Line();
  c.SendLine("EHLO bench");
  for (std::string line = c.Line(); line.size() > 3 && line[3] == '-'; line = c.Line()) {
  }
  c.SendLine("AUTH PLAIN AGJpZ0B6ZW50cmEuZXhhbXBsZQBiaWc=");  // big@zentra.example / big
  c.Line();
  c.SendLine("MAIL FROM:<big@zentra.example>");
  c.Line();
  c.SendLine("RCPT TO:<x@example.org>");
  c.Line();
  auto start = TClock::now();
  c.SendLine("DATA");
  c.Line();
  c.Send(wire + ".\r\n");
  std::string reply = c.Line();
  double seconds = Seconds(start);
  c.SendLine("QUIT");
  c.Line();
  c.Close();
  WaitFor([&] { return !server->HasClients(); }, std::chrono::seconds(30));
  TTrafficCounters totals = store.GetStatistics(0);
  std::vector<std::string> mail = sim.ReceivedMail();
  bool exact = !mail.empty() && ReadFileText(mail.back()) == wire;
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  std::printf("stored exactly: %s (reply \"%s\")\n", exact ? "yes" : "NO", reply.c_str());
  std::printf("%.1f MiB in %.2f s: %.1f MiB/s; upstream %lld bytes for %lld from the client (%.1f %%)\n",
              wire.size() / kMiB, seconds, wire.size() / kMiB / seconds, static_cast<long long>(totals.ToServer),
              static_cast<long long>(totals.FromClient), 100.0 * totals.ToServer / totals.FromClient);
  server->AskClose();
  server->WaitCloseFinish();
}
}  // namespace

// Arguments: the sections to run ("retr", "sessions", "smtp", "relay",
// "idle"); all without.
int main(int argc, char** argv) {
  std::set<std::string> sections(argv + 1, argv + argc);
  if (sections.empty()) sections = {"retr", "sessions", "smtp", "relay", "idle"};
  if (!getenv("TAVRIN_BIN_DIR")) setenv("TAVRIN_BIN_DIR", SPEEDUP_BIN_DIR, 1);
  rlimit files{4096, 4096};
  setrlimit(RLIMIT_NOFILE, &files);
  TTestDir dir;
  OpenLogAt(dir.Path() + "Tavrin.log");
  SetNetProxySettingSource([] {
    TNetProxySetting direct;
    direct.SettingType = PROXY_SETTING_NONE;
    return direct;
  });
  std::printf("preparing the simulator's data (20 MiB message, 200 mailboxes of 50)...\n");
  WriteData(dir.Path() + "data.json");
  TSimPeer sim, plainSim;
  bool simStarted = sim.Start(dir.Path() + "sim", {"--data", dir.Path() + "data.json"});
  // The plain simulator reuses the first one's certificates, so one CA
  // verifies both.
  std::filesystem::create_directories(dir.Path() + "plain");
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "sim"))
    if (entry.path().extension() == ".pem")
      std::filesystem::copy_file(entry.path(), dir.Path() + "plain/" + entry.path().filename().string());
  if (!simStarted ||
      !plainSim.Start(dir.Path() + "plain", {"--data", dir.Path() + "data.json", "--no-zkretr", "--no-zklist"})) {
    std::printf("zentra-sim did not start\n");
    return 1;
  }
  // Both simulators share no CA: trust each one's in turn.
  SetTlsExtraCaFile(sim.CaFile());
  TStorageManager store(dir.Path() + "Tavrin.ini");
  if (sections.count("retr")) RetrievalFigures(sim, plainSim, store);
  if (sections.count("sessions")) SessionFigures(sim, store, dir.Path() + "Tavrin.log");
  if (sections.count("smtp")) SmtpFigures(sim, store);
  if (sections.count("relay")) RelayFigures(store, dir.Path(), MailText(20 * 1024 * 1024, 1));
  if (sections.count("idle")) IdleFigures(sim, store, 1000);
  CloseLog();
  return 0;
}
