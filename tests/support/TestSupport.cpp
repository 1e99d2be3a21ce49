/*
 * Shared helpers for the tests. TTestDir makes a private temporary folder, points seven
 * environment variables at subfolders of it, and restores them when it is destroyed; after each
 * change it calls RecomputePaths so the program's path helpers follow the new environment. The
 * other functions handle file text, polling with a deadline, folders read from the environment,
 * and loopback sockets.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TavrinPath.h"

namespace {
// The order matches the subfolder array in the constructor index by index, and the saved arrays in
// the class as well.
const char* const kEnvNames[7] = {"APPDATA", "TEMP", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                  "XDG_DATA_HOME"};
}

TTestDir::TTestDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/tavrin-test-XXXXXX";
  std::string buf = base;
  // If no private folder can be made, the test cannot be isolated from the real home folders, so
  // the program aborts.
  if (::mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = buf + "/";
  const std::string subdirs[7] = {"appdata", "temp", "home", "home/.config", "home/.cache", "run", "home/.local/share"};
  for (int i = 0; i < 7; ++i) {
    const char* old = std::getenv(kEnvNames[i]);
    hadEnv_[i] = old != nullptr;
    if (old) savedEnv_[i] = old;
    std::filesystem::create_directories(path_ + subdirs[i]);
    ::setenv(kEnvNames[i], (path_ + subdirs[i]).c_str(), 1);
  }
  ::chmod((path_ + "run").c_str(), 0700);
  RecomputePaths();
}

TTestDir::~TTestDir() {
  for (int i = 0; i < 7; ++i) {
    // Variables that were set before are put back; variables that were not set are removed again.
    if (hadEnv_[i])
      ::setenv(kEnvNames[i], savedEnv_[i].c_str(), 1);
    else
      ::unsetenv(kEnvNames[i]);
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // Paths are recomputed after the environment has been restored, so they point back at the real
  // folders.
  RecomputePaths();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a timeout of zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string BinDir() {
  const char* v = std::getenv("TAVRIN_BIN_DIR");
  return v ? v : "";
}

std::string SourceDir() {
  const char* v = std::getenv("TAVRIN_SOURCE_DIR");
  return v ? v : "";
}

bool SendAllBytes(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    // A return of 0 or an error ends the send with false. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would kill the test program.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns 0 when no socket can be made or bound. Another process may take the port before the
// caller uses it.
uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}
