// A full first sync of a generated company directory from zentra-sim on
// loopback, as the tray program's engine runs it: the folder list, then the
// company collection from key 0 to its end. Prints requests, seconds and the
// process's peak memory, then the simulator's CPU time and peak memory.
//
//   easlink_fullsync_bench BIN_DIR [COLLEAGUES]   (default 100000)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ActiveSyncProtocol.h"
#include "IniFile.h"
#include "TlsSession.h"

namespace {

// Returns -1 when the list is missing. A failed call then prints as -1 items, and
// CompanyCollection's loop stops before any GetAt.
int Count(IASVariantList* list) {
  int32_t n = -1;
  if (list) list->get_Count(&n);
  return n;
}

// Walks the folder list and returns the server id of the first entry whose collection type is 14.
// Entries that are not collection infos are skipped. No match gives an empty string, which main
// reports as a failed folder list.
std::string CompanyCollection(IASVariantList* folders) {
  for (int i = 0; i < Count(folders); ++i) {
    TRefPtr<IASVariant> item;
    folders->GetAt(i, item.Receive());
    auto info = item.As<IASCollectionInfo>();
    int32_t type = 0;
    std::string id;
    if (!info) continue;
    info->get_CollectionType(&type);
    info->get_ServerId(&id);
    if (type == 14) return id;
  }
  return "";
}

// Counts the entries of a folder. Any error, such as a folder that does not exist, ends the walk
// and returns what was counted so far, which is 0 if the folder never opened.
size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BIN_DIR [COLLEAGUES]\n", argv[0]);
    return 2;
  }
  const std::string sim = std::string(argv[1]) + "/zentra-sim";
  const std::string colleagues = argc > 2 ? argv[2] : "100000";
  // mkdtemp replaces the X's in place, so tmpl then holds the created folder's name; that name is
  // the root removed at the end.
  char tmpl[] = "/tmp/tavrin-fullsync-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string state = std::string(tmpl) + "/sim";

  pid_t pid = ::fork();
  if (pid == 0) {
    // The simulator's stdout goes to /dev/null so its output does not mix with the figures; exit
    // code 127 marks a failed exec.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(sim.c_str(), sim.c_str(), "--state", state.c_str(), "--directory-size", colleagues.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls every 20 ms for the simulator's endpoints file, for at most 120 s. If the file never
  // appears, the run goes on with the empty defaults the ini reads give.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(state + "/endpoints.ini") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TIniFile ini;
  ini.LoadFromFile(state + "/endpoints.ini");
  SetTlsExtraCaFile(ini.ReadString("Service", "CaFile", ""));

  TRefPtr<TASAccountInfo> account(new TASAccountInfo());
  account->fServerUrl = ini.ReadString("Service", "ActiveSyncHost", "");
  account->fUseSSL = 1;
  account->fUsername = "demo@zentra.example";
  account->fPassword = "demo";

  int status = 1;
  // The clock starts before the folder list, so the seconds printed cover the folder list and the
  // whole collection sync together.
  auto start = std::chrono::steady_clock::now();
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  TRefPtr<IASVariantList> folders;
  std::string company;
  if (protocol->GetCollectionInfo(account.get(), folders.Receive()) == S_OK) company = CompanyCollection(folders.get());
  if (!company.empty()) {
    std::string key;
    TRefPtr<IASVariantList> changes, responses, errors;
    HRESULT hr = protocol->SyncCollection(account.get(), company, "0", nullptr, &key, changes.Receive(),
                                          responses.Receive(), errors.Receive());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The request count is the number of entries the simulator left in its state's requests
    // folder. ru_maxrss is in KiB on Linux, hence the division to MiB, and RUSAGE_SELF leaves the
    // simulator out.
    std::printf("full first sync of %s colleagues: %s, %d items, %d errors, %zu requests, %.2f s, peak memory %.1f MiB\n",
                colleagues.c_str(), hr == S_OK ? "ok" : "FAILED", Count(changes.get()), Count(errors.get()),
                CountFiles(state + "/requests"), seconds, usage.ru_maxrss / 1024.0);
    status = hr == S_OK ? 0 : 1;
  } else {
    std::printf("folder list failed: no company collection\n");
  }
  ::kill(pid, SIGTERM);
  // The simulator's own share: CPU time and peak memory of its process.
  struct rusage simUsage {};
  // SIGTERM is sent first so this wait returns. wait4 then yields the child's own resource use,
  // whose CPU time is user plus system time.
  if (::wait4(pid, nullptr, 0, &simUsage) == pid) {
    double cpu = simUsage.ru_utime.tv_sec + simUsage.ru_utime.tv_usec / 1e6 + simUsage.ru_stime.tv_sec +
                 simUsage.ru_stime.tv_usec / 1e6;
    std::printf("zentra-sim: %.2f s CPU (start-up and directory generation included), peak memory %.1f MiB\n", cpu,
                simUsage.ru_maxrss / 1024.0);
  }
  // Removal errors land in ec and are ignored, so a leftover temp folder does not change the exit
  // status.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return status;
}
