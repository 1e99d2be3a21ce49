/*
 * Works out the per-user data and temporary folders from the environment on first use and caches
 * them in a function-local static; every reader takes PathsLock, and RecomputePaths rebuilds the
 * cache. Computing creates both folders and then checks the temporary one, replacing it with a
 * fresh private folder when it is not this user's. The remaining helpers find the running program
 * through /proc/self/exe and look for packaged files beside it or in the installed folders.
 */
#include "TavrinPath.h"

#include "InstallDirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

struct TPaths {
  std::string dataDir;
  std::string tempDir;
  std::string tempDirNote;
};

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string GetHomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  // HOME wins whenever it is non-empty; otherwise the reentrant lookup of the effective user is
  // used. sysconf may report no limit (-1), and then a 16384-byte buffer is used.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return found->pw_dir;
  return ".";
}

namespace {

std::string HomeDir() { return GetHomeDir(); }

// The temporary folder holds the log: it must be a real folder of this user
// that nobody else can enter. A folder of ours with a looser mode is closed
// to others; anything else (another user's folder, a link, a file) is left
// alone and a fresh private folder beside it is used instead.
void TrustTempDir(TPaths& p) {
  // tempDir always ends in '/' here. Dropping that slash makes lstat report a symbolic link as a
  // link instead of following it to a folder.
  std::string dir = p.tempDir.substr(0, p.tempDir.size() - 1);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    // No group or other permission bits are set, so the folder is used as it is.
    if ((st.st_mode & 0077) == 0) return;
    if (::chmod(dir.c_str(), 0700) == 0) {
      p.tempDirNote = "temporary folder " + p.tempDir + " was open to others; closed to mode 0700";
      return;
    }
  }
  // mkdtemp fills in the Xs in place and creates the folder with mode 0700, so `pattern` holds the
  // real name afterwards.
  std::string pattern = dir + "-XXXXXX";
  if (::mkdtemp(pattern.data())) {
    p.tempDirNote = "temporary folder " + p.tempDir + " is not a private folder of this user; using " +
                    pattern + "/ instead";
    p.tempDir = pattern + "/";
    return;
  }
  // Second choice, under ~/.cache. ForceDirs creates only components that end in '/', hence the
  // trailing slash.
  std::string fallback = WithSlash(HomeDir()) + ".cache/Tavrin-XXXXXX";
  ForceDirs(WithSlash(HomeDir()) + ".cache/");
  if (::mkdtemp(fallback.data())) {
    p.tempDirNote = "temporary folder " + p.tempDir + " is not a private folder of this user; using " +
                    fallback + "/ instead";
    p.tempDir = fallback + "/";
    return;
  }
  p.tempDirNote = "temporary folder " + p.tempDir + " is not a private folder of this user; the log stays closed";
  // An empty tempDir makes GetLogFileName return an empty name.
  p.tempDir.clear();
}

TPaths Compute() {
  TPaths p;
  p.dataDir = DataDirOfEnvironment();
  std::string temp = EnvOrEmpty("TEMP");
  if (!temp.empty()) {
    p.tempDir = WithSlash(temp) + "Tavrin/";
  } else {
    std::string xdg = EnvOrEmpty("XDG_CACHE_HOME");
    p.tempDir = WithSlash(xdg.empty() ? HomeDir() + "/.cache" : xdg) + "Tavrin/";
  }
  // The folders are created before TrustTempDir, so its lstat normally finds a folder.
  ForceDirs(p.dataDir);
  ForceDirs(p.tempDir);
  TrustTempDir(p);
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
  // The loop starts at 1 so that the leading '/' of an absolute path is not passed to mkdir as an
  // empty name. Example: "/a/b/" creates "/a" and then "/a/b"; text after the last '/' is never
  // created.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
  }
}

void RecomputePaths() {
  std::lock_guard<std::mutex> lock(PathsLock());
  Paths(true);
}

// This computes the folder on every call and creates nothing, unlike GetDataDir.
std::string DataDirOfEnvironment() {
  std::string appData = EnvOrEmpty("APPDATA");
  if (!appData.empty()) return WithSlash(appData) + "Tavrin/";
  std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
  return WithSlash(xdg.empty() ? GetHomeDir() + "/.config" : xdg) + "Tavrin/";
}

std::string GetDataDir() {
  std::lock_guard<std::mutex> lock(PathsLock());
  return Paths().dataDir;
}

std::string GetTempDir() {
  std::lock_guard<std::mutex> lock(PathsLock());
  return Paths().tempDir;
}

std::string GetTempDirNote() {
  std::lock_guard<std::mutex> lock(PathsLock());
  return Paths().tempDirNote;
}

std::string GetExePath() {
  char buf[PATH_MAX];
  // readlink does not add a terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetExeDir() {
  std::string exe = GetExePath();
  size_t slash = exe.rfind('/');
  // The result keeps the trailing slash. A failed readlink gives an empty path, which has no '/',
  // so the result is "./".
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string GetIniFileName() { return GetDataDir() + "Tavrin.ini"; }
std::string GetBackupIniFileName() { return GetDataDir() + "OutlookBackup.ini"; }
std::string GetLogFileName() {
  std::string dir = GetTempDir();
  return dir.empty() ? std::string() : dir + "Tavrin.log";
}

bool IsChineseLocale() {
  // The first variable that is set decides the answer: LC_ALL=zh_TW gives false even with
  // LANG=zh_CN. rfind(..., 0) == 0 is a prefix test.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = EnvOrEmpty(name);
    if (!v.empty()) return v.rfind("zh_CN", 0) == 0;
  }
  return false;
}

namespace {
// The program's folder when `file` lies there (a build tree), else the
// folder an installed copy keeps it in, relative to the program's folder.
std::string BesideOrInstalled(const char* relativeDir, const std::string& file) {
  std::string exeDir = GetExeDir();
  if (::access((exeDir + file).c_str(), F_OK) == 0) return exeDir;
  return exeDir + relativeDir + "/";
}
}  // namespace

std::string GetLangFileName() {
  std::string name = IsChineseLocale() ? "zhCN.lng" : "enUS.lng";
  return BesideOrInstalled(TAVRIN_REL_DATADIR, name) + name;
}

std::string GetPackagedDataFileName(const std::string& fileName) {
  return BesideOrInstalled(TAVRIN_REL_DATADIR, fileName) + fileName;
}

// An empty name checks for libEaslink.so but appends nothing, so only the folder is returned.
std::string GetPrivateLibraryPath(const std::string& fileName) {
  // The folder itself (an empty name) is where the ActiveSync library lies.
  return BesideOrInstalled(TAVRIN_REL_PRIVATE_LIBDIR, fileName.empty() ? "libEaslink.so" : fileName) + fileName;
}
