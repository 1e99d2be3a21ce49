// The first contact sync of a generated company directory with and without
// the Outlook view attached: the sync engine brings both books of one
// account from zentra-sim into the contact tree; with the view, every
// contact is also written through the MAPI host into the profile's vCard
// folder and its entry id into "sOLInfo.dat". Prints both times, the host
// calls and their rate, and the factor the view adds.
//
//   outlook_view_bench BIN_DIR [COLLEAGUES]   (default 100000)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactSyncThread.h"
#include "IniFile.h"
#include "LogFile.h"
#include "OutlookViewer.h"
#include "TavrinPath.h"
#include "TlsSession.h"

namespace {

struct TRun {
  bool ok = false;
  int changes = 0;
  double seconds = 0;
  uint64_t hostCalls = 0;
  size_t cards = 0;
};

size_t CountCards(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->path().extension() == ".vcf";
  return n;
}

// One first sync into fresh state under `dir`, with or without the view.
TRun FirstSync(const std::string& dir, const std::string& host, bool withView) {
  std::filesystem::create_directories(dir);
  TRun run;
  TContactMgr tree(dir + "/contacts.xml");
  TRefPtr<TOutlookViewer> viewer;
  if (withView) {
    viewer = MakeRef<TOutlookViewer>(dir + "/sOLInfo.dat");
    viewer->SetTree(&tree);
    tree.AddObserver(viewer);
    SetMirrorCheck([viewer](const std::string& a) { return !viewer->TakeApplyFailure(a); });
  }
  InitContactSync(&tree, dir + "/sInfo.ini");
  auto start = std::chrono::steady_clock::now();
  run.ok = SyncContacts(BuildSyncAccount("demo@zentra.example", "demo", host, nullptr).get(), run.changes, {});
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  UnInitContactSync();
  SetMirrorCheck({});
  if (viewer) run.hostCalls = viewer->HostCalls();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BIN_DIR [COLLEAGUES]\n", argv[0]);
    return 2;
  }
  const std::string bin = argv[1];
  const std::string colleagues = argc > 2 ? argv[2] : "100000";
  char tmpl[] = "/tmp/tavrin-outlookview-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  for (const char* var : {"APPDATA", "TEMP", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                          "XDG_RUNTIME_DIR"}) {
    std::string path = root + "/" + var;
    std::error_code made;
    std::filesystem::create_directories(path, made);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(var, path.c_str(), 1);
  }
  ::setenv("TAVRIN_MACHINE_REGISTRY", (root + "/HKLM.ini").c_str(), 1);
  for (const char* name : {"MapiHost32", "MapiHost64"})
    if (std::system(("'" + bin + "/" + name + "' -RegServerPerUser").c_str()) != 0)
      std::printf("registration of %s failed\n", name);

  const std::string state = root + "/sim";
  const TBenchSimulator simulator = StartBenchSimulator(bin, state, {"--directory-size", colleagues});
  const pid_t sim = simulator.Pid;
  const std::string& host = simulator.ActiveSyncHost;
  OpenLogAt(root + "/Tavrin.log");
  int status = 1;
  if (host.empty() || !EnsureEaslinkRegistered(bin + "/libEaslink.so")) {
    std::printf("set-up failed (simulator or library)\n");
  } else {
    TRun bare = FirstSync(root + "/bare", host, false);
    std::printf("first sync of %s colleagues without the view: %s, %d changes, %.2f s\n", colleagues.c_str(),
                bare.ok ? "ok" : "FAILED", bare.changes, bare.seconds);
    TRun view = FirstSync(root + "/view", host, true);
    view.cards = CountCards(root + "/XDG_DATA_HOME/Tavrin/profile/folders");
    std::printf("first sync of %s colleagues with the view:    %s, %d changes, %.2f s, %zu vCards, %llu host calls "
                "(%.0f calls/s)\n",
                colleagues.c_str(), view.ok ? "ok" : "FAILED", view.changes, view.seconds, view.cards,
                static_cast<unsigned long long>(view.hostCalls), view.seconds > 0 ? view.hostCalls / view.seconds : 0);
    std::printf("factor the view adds: %.2f (goal: at most 2)\n", bare.seconds > 0 ? view.seconds / bare.seconds : 0);
    status = bare.ok && view.ok ? 0 : 1;
  }
  CloseLog();
  ::kill(sim, SIGTERM);
  ::waitpid(sim, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
