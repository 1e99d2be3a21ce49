#include "TavrinPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

struct TPaths {
  std::string dataDir;
  std::string tempDir;
};

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

TPaths Compute() {
  TPaths p;
  std::string appData = EnvOrEmpty("APPDATA");
  if (!appData.empty()) {
    p.dataDir = WithSlash(appData) + "Tavrin/";
  } else {
    std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
    p.dataDir = WithSlash(xdg.empty() ? HomeDir() + "/.config" : xdg) + "Tavrin/";
  }
  std::string temp = EnvOrEmpty("TEMP");
  if (!temp.empty()) {
    p.tempDir = WithSlash(temp) + "Tavrin/";
  } else {
    std::string xdg = EnvOrEmpty("XDG_CACHE_HOME");
    p.tempDir = WithSlash(xdg.empty() ? HomeDir() + "/.cache" : xdg) + "Tavrin/";
  }
  ForceDirs(p.dataDir);
  ForceDirs(p.tempDir);
  return p;
}

std::mutex& PathsLock() {
  static std::mutex m;
  return m;
}

TPaths& Paths(bool recompute = false) {
  static TPaths paths = Compute();
  if (recompute) paths = Compute();
  return paths;
}

}  // namespace

void ForceDirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
  }
}

void RecomputePaths() {
  std::lock_guard<std::mutex> lock(PathsLock());
  Paths(true);
}

std::string GetDataDir() {
  std::lock_guard<std::mutex> lock(PathsLock());
  return Paths().dataDir;
}

std::string GetTempDir() {
  std::lock_guard<std::mutex> lock(PathsLock());
  return Paths().tempDir;
}

std::string GetExePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetExeDir() {
  std::string exe = GetExePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string GetIniFileName() { return GetDataDir() + "Tavrin.ini"; }
std::string GetBackupIniFileName() { return GetDataDir() + "OutlookBackup.ini"; }
std::string GetLogFileName() { return GetTempDir() + "Tavrin.log"; }

bool IsChineseLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = EnvOrEmpty(name);
    if (!v.empty()) return v.rfind("zh_CN", 0) == 0;
  }
  return false;
}

std::string GetLangFileName() { return GetExeDir() + (IsChineseLocale() ? "zhCN.lng" : "enUS.lng"); }
