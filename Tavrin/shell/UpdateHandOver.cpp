#include "UpdateHandOver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "UpdateSignature.h"

extern char** environ;

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void RemovePackage(const std::string& package) {
  ::unlink(package.c_str());
  ::unlink(SignatureFileFor(package).c_str());
}

// The data folder must be a real folder of this user that nobody else can
// enter, as the temporary folder must: otherwise someone else may have put
// the package there. A folder of ours with a looser mode is closed.
bool DataFolderTrusted(const std::string& dataDir) {
  std::string dir = dataDir.size() > 1 && dataDir.back() == '/' ? dataDir.substr(0, dataDir.size() - 1) : dataDir;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    LogError("UpdateHandOver: the data folder " + dataDir + " is not a folder of this user; the package is refused");
    return false;
  }
  if ((st.st_mode & 0077) == 0) return true;
  if (::chmod(dir.c_str(), 0700) == 0)
    LogError("UpdateHandOver: the data folder " + dataDir + " was open to others; closed to mode 0700");
  LogError("UpdateHandOver: the package lay in a folder open to others; it is refused");
  return false;
}

// Reads the manifest beside the package (no link followed, a few KiB at most).
bool ReadManifestFile(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  text.assign(kMaxManifestSize + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return true;
}

// Opens the package once and checks that descriptor: a regular file of this
// user that only the user can write, matching a manifest the trust accepts.
// The open descriptor, or -1 with the reason.
int OpenVerifiedPackage(const std::string& package, const THandOverTrust& trust, std::string& why) {
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    why = "cannot open it (a link or unreadable)";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0) {
    why = "not a regular file of this user closed to others";
    ::close(fd);
    return -1;
  }
  std::string text;
  TUpdateManifest manifest;
  if (!ReadManifestFile(SignatureFileFor(package), text)) {
    why = "no manifest beside it";
  } else if (ReadSignedManifest(text, trust.publicKeyPem, manifest, &why) &&
             ManifestAcceptable(manifest, "", HigherVersion(trust.runningVersion, trust.highestVersionSeen), &why) &&
             FileMatchesManifest(fd, manifest, &why)) {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

THandOverResult RunUpdateHandOver(const std::string& dataDir, const THandOverTrust& trust, IMessageBoxes& boxes,
                                  const TInstallerLauncher& launch) {
  const std::string package = dataDir + kUpdatePackageName;
  if (!Exists(package)) return THandOverResult::StartNormally;

  TMsgAnswer answer = boxes.Ask(nullptr, TMsgButtons::YesNoCancel, TMsgIcon::Question,
                                GetLangText("AppInit", "ConfirmUpdateText"), GetLangText("AppInit", "ConfirmUpdateTitle"));
  if (answer == TMsgAnswer::No) return THandOverResult::StartNormally;
  if (answer != TMsgAnswer::Yes) {
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }
  if (!DataFolderTrusted(dataDir)) {
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }
  std::string why;
  int fd = OpenVerifiedPackage(package, trust, why);
  if (fd < 0) {
    LogError("UpdateHandOver: " + package + " refused: " + why);
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }
  // Through the descriptor: no name in between that a link could redirect.
  if (::fchmod(fd, 0700) != 0) LogError("UpdateHandOver: cannot make " + package + " executable");
  bool started = launch(fd);
  ::close(fd);
  // Started or not, this package has had its turn: a broken installer must
  // not be offered at every start (the next check fetches it again).
  RemovePackage(package);
  if (!started) {
    // Leaving the user with no program at all would be worse than skipping the update.
    LogError("UpdateHandOver: cannot start " + package);
    return THandOverResult::StartNormally;
  }
  LogInfo("UpdateHandOver: started the installer of " + package);
  return THandOverResult::Ended;
}

bool LaunchInstallerDetached(int fd) {
  // The grandchild reports a failed exec through this pipe; a successful one
  // closes it (close-on-exec), so end-of-file means it runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent has threads.
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // A script's interpreter opens the program as /dev/fd/N, so the
    // descriptor must survive the exec.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    char name[] = "UpdateAssistant.exe";
    char* argv[] = {name, nullptr};
    ::fexecve(fd, argv, environ);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do n = ::read(report[0], &error, sizeof error);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

std::string ReadHighestVersionSeen(const std::string& iniPath) {
  TIniFile ini;
  if (ini.LoadFromFile(iniPath, TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded) return {};
  return ini.ReadString("LastUpdate", "HighestVersion", "");
}
