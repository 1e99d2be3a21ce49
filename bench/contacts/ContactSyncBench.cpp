// The first contact sync of a generated company directory end to end, as
// the tray program runs it: a sync thread of the engine brings both books of
// one account from zentra-sim on loopback (verified TLS) into the contact
// tree and saves "contacts.xml". Prints the time, the requests, the CPU time
// and the memory (peak, and resident once the sync has ended), then the CPU
// time of the bare decode path for the same answers (the company folder
// fetched by another device and only decoded: transport, TLS, WBXML, XML;
// easlink_decode_bench beside this program), and their ratio.
//
//   contact_sync_bench BIN_DIR [COLLEAGUES] [-- SIM_ARGS...]   (default 100000)
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactSyncThread.h"
#include "IniFile.h"
#include "LogFile.h"
#include "TavrinPath.h"
#include "TlsSession.h"

namespace {

double CpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// A "Vm...:" line of /proc/self/status in MiB.
double StatusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size()) / 1024.0;
  return -1;
}

size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// Runs the bare decode path (easlink_decode_bench) against the simulator;
// its CPU time in seconds (-1 on failure) and requests.
double BareDecodeCpu(const std::string& benchDir, const std::string& host, const std::string& caFile, int& requests) {
  std::string exe = benchDir + "/easlink_decode_bench";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::execl(exe.c_str(), exe.c_str(), host.c_str(), caFile.c_str(), "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  struct rusage usage {};
  int status = 0;
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  requests = std::atoi(out.c_str());
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BIN_DIR [COLLEAGUES] [-- SIM_ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string bin = argv[1];
  std::string colleagues = "100000";
  std::vector<std::string> simArgs;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      for (++i; i < argc; ++i) simArgs.push_back(argv[i]);
      break;
    }
    colleagues = argv[i];
  }
  char tmpl[] = "/tmp/tavrin-contactsync-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  // Every folder the program uses lives in the scratch folder.
  for (const char* var : {"APPDATA", "TEMP", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string path = root + "/" + var;
    std::filesystem::create_directories(path);
    ::setenv(var, path.c_str(), 1);
  }
  const std::string state = root + "/sim";

  std::vector<std::string> args = {"--directory-size", colleagues};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  const TBenchSimulator simulator = StartBenchSimulator(bin, state, args);
  const pid_t sim = simulator.Pid;
  const std::string& host = simulator.ActiveSyncHost;
  OpenLogAt(root + "/Tavrin.log");
  int status = 1;
  if (host.empty() || !EnsureEaslinkRegistered(bin + "/libEaslink.so")) {
    std::printf("set-up failed (simulator or library)\n");
  } else {
    double rssBefore = StatusMiB("VmRSS:");
    TContactMgr tree(root + "/contacts.xml");
    InitContactSync(&tree, root + "/sInfo.ini");
    size_t requestsBefore = CountFiles(state + "/requests");
    double cpu0 = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    bool ok = false;
    int changes = 0;
    {
      TContactSyncThread thread(
          BuildSyncAccount("demo@zentra.example", "demo", host, nullptr),
          [&](const std::string&, int count, bool success, const TSyncRunInfo&) {
            changes = count;
            ok = success;
            done = true;
          },
          {});
    }  // joined: the sync has ended
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = CpuSeconds() - cpu0;
    size_t requests = CountFiles(state + "/requests") - requestsBefore;
    std::printf("engine first sync of %s colleagues: %s, %d changes, %zu requests, %.2f s, CPU %.2f s\n",
                colleagues.c_str(), ok ? "ok" : "FAILED", changes, requests, seconds, cpu);
    struct mallinfo2 heap = ::mallinfo2();
    std::printf("memory: %.1f MiB before, peak %.1f MiB, resident %.1f MiB once the sync ended (tree kept); heap in "
                "use %.1f MiB, free but held %.1f MiB\n",
                rssBefore, StatusMiB("VmHWM:"), StatusMiB("VmRSS:"), heap.uordblks / 1048576.0,
                heap.fordblks / 1048576.0);

    int bareRequests = 0;
    std::string benchDir = argv[0];
    benchDir = benchDir.substr(0, benchDir.rfind('/') == std::string::npos ? 0 : benchDir.rfind('/'));
    double bareCpu = BareDecodeCpu(benchDir.empty() ? "." : benchDir, host, simulator.CaFile, bareRequests);
    std::printf("bare decode path of the company folder: %d requests, CPU %.2f s; engine/bare CPU %.2f\n",
                bareRequests, bareCpu, bareCpu > 0 ? cpu / bareCpu : 0.0);
    UnInitContactSync();
    status = ok && bareCpu > 0 ? 0 : 1;
  }
  CloseLog();
  ::kill(sim, SIGTERM);
  struct rusage simUsage {};
  if (::wait4(sim, nullptr, 0, &simUsage) == sim)
    std::printf("zentra-sim: %.2f s CPU (start-up and directory generation included)\n",
                simUsage.ru_utime.tv_sec + simUsage.ru_utime.tv_usec / 1e6 + simUsage.ru_stime.tv_sec +
                    simUsage.ru_stime.tv_usec / 1e6);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
