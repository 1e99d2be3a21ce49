/*
 * Scans /proc for numeric entries, reads each process's comm and the target of its exe link, and
 * matches processes against a program name, ignoring case. IsProcessRunning lists all processes
 * and stops at the first one that ProcessMatches accepts.
 */
#include "ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>

namespace {

// The kernel cuts comm to this many characters.
constexpr size_t kCommLength = 15;

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

}  // namespace

std::vector<TProcessInfo> ListProcesses() {
  std::vector<TProcessInfo> list;
  DIR* proc = ::opendir("/proc");
  if (!proc) return list;
  while (dirent* entry = ::readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    TProcessInfo info;
    info.pid = std::atoi(entry->d_name);
    std::string base = std::string("/proc/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    if (!std::getline(comm, info.comm)) continue;  // ended meanwhile
    char target[PATH_MAX];
    // A link that cannot be read, as for another user's process, leaves exe empty.
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      info.exe.assign(target, static_cast<size_t>(n));
      // A replaced or deleted program file reads "<path> (deleted)".
      const std::string deleted = " (deleted)";
      if (info.exe.size() > deleted.size() && info.exe.compare(info.exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        info.exe.resize(info.exe.size() - deleted.size());
    }
    list.push_back(std::move(info));
  }
  ::closedir(proc);
  return list;
}

bool ProcessMatches(const TProcessInfo& process, const std::string& name) {
  // An empty name matches no process.
  if (name.empty()) return false;
  if (!process.exe.empty()) {
    // Both the full path and its last component are tried, so a process running /usr/bin/tool
    // matches both tool and /usr/bin/tool.
    if (SameText(process.exe, name) || SameText(FileNameOf(process.exe), name)) return true;
  }
  if (SameText(process.comm, name)) return true;
  // comm keeps only the first 15 characters, so a 17-character name matches a process whose comm
  // is exactly the first 15 characters of that name.
  return name.size() > kCommLength && process.comm.size() == kCommLength &&
         SameText(process.comm, name.substr(0, kCommLength));
}

bool IsProcessRunning(const std::string& name) {
  for (const TProcessInfo& process : ListProcesses())
    if (ProcessMatches(process, name)) return true;
  return false;
}
