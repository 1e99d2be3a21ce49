/*
 * Keeps one copy per user with an flock'ed lock file and a Unix-domain stream socket in one
 * folder. Claim takes the lock without waiting. The winner calls Listen for a non-blocking socket
 * that ReadMessages drains. A loser repeats SendMessage until the winner answers or the timeout
 * passes. The destructor closes both descriptors but unlinks only the socket.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "LogFile.h"
#include "StringUtils.h"
#include "TavrinPath.h"

namespace {

constexpr size_t kMaxMessage = 256;
constexpr int kPeerReadTimeoutMs = 1000;

std::string DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string dir = runtime;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  return GetTempDir();
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for the terminating NUL. A longer path is refused rather than cut, since a
  // cut path would name another socket.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SameUser(int fd) {
  ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

std::string ReadUntilClosed(int fd) {
  std::string text;
  char buf[kMaxMessage];
  // One deadline covers the whole peer, so a sender trickling bytes is cut off after a second.
  // Each read asks only for the space left, so text stays within 256 bytes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerReadTimeoutMs);
  while (text.size() < kMaxMessage) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd, buf, kMaxMessage - text.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& folder) : folder_(folder.empty() ? DefaultFolder() : folder) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

TSingleInstance::~TSingleInstance() {
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(SocketPath().c_str());
  }
  // The lock file stays: removing it would let a third copy lock a new file
  // while a second still holds the old one.
  if (lockFd_ >= 0) ::close(lockFd_);
}

TInstanceRole TSingleInstance::Claim(int notifyTimeoutMs) {
  if (lockFd_ >= 0) return TInstanceRole::First;
  int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogError("TSingleInstance: cannot open " + LockPath());
    return TInstanceRole::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lockFd_ = fd;
    if (!Listen()) {
      ::close(lockFd_);
      lockFd_ = -1;
      return TInstanceRole::Failed;
    }
    return TInstanceRole::First;
  }
  int err = errno;
  ::close(fd);
  // EWOULDBLOCK is the one error meaning another copy holds the lock. Any other error is a failure
  // to lock at all.
  if (err != EWOULDBLOCK) {
    errno = err;
    LogError("TSingleInstance: cannot lock " + LockPath());
    return TInstanceRole::Failed;
  }
  // The first copy may hold the lock but not listen yet.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(notifyTimeoutMs);
  // Tries every 20 ms: about 150 tries with the default 3000 ms, and one try for a timeout of zero
  // or less. The role is Second even when nothing got through.
  for (;;) {
    if (SendMessage(SocketPath(), kSecondInstanceMessage)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      LogWarn("TSingleInstance: the running copy does not answer on " + SocketPath());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return TInstanceRole::Second;
}

bool TSingleInstance::Listen() {
  sockaddr_un addr {};
  if (!FillAddress(SocketPath(), addr)) {
    LogError("TSingleInstance: socket path too long: " + SocketPath());
    return false;
  }
  // Whatever is there belongs to a copy that no longer holds the lock.
  ::unlink(SocketPath().c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogError("TSingleInstance: socket");
    return false;
  }
  // bind creates the socket file under the umask, so 0077 leaves it to the owner. The old mask is
  // restored at once because umask is process-wide.
  mode_t old = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    LogError("TSingleInstance: cannot listen on " + SocketPath());
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  return true;
}

std::vector<std::string> TSingleInstance::ReadMessages() {
  std::vector<std::string> messages;
  if (listenFd_ < 0) return messages;
  for (;;) {
    // The listening socket is non-blocking, so accept4 ends the loop with EAGAIN once the backlog
    // is empty.
    int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nobody else waiting
    }
    if (SameUser(peer)) {
      messages.push_back(ReadUntilClosed(peer));
    } else {
      LogWarn("TSingleInstance: refused a connection of another user");
    }
    ::close(peer);
  }
  return messages;
}

bool TSingleInstance::SendMessage(const std::string& socketPath, const std::string& message) {
  sockaddr_un addr {};
  if (!FillAddress(socketPath, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t done = 0;
    while (done < message.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
      // the process.
      ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    sent = done == message.size();
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
  return sent;
}
