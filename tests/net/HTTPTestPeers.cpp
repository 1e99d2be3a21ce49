/*
 * Loopback helpers for the network tests: a connected socket pair, a full write and a read bounded
 * by a deadline. There is also a scripted HTTP server on its own thread and a child process whose
 * output is scanned for a number. The server takes one connection at a time. It reads the request
 * head up to the blank line, then as many body bytes as its Content-Length gives, and records the
 * request under a lock. It then writes the callback's reply and half-closes. The child's stdout
 * and stderr go to a pipe that WaitForNumberAfter reads on demand. Stop sends SIGTERM and reaps
 * the child.
 */
#include "HTTPTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
// Binding to loopback port 0 lets the kernel pick a free port, which getsockname reads back. On
// any failure the socket is closed and -1 is returned.
int ListenLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  // Any positive poll result counts, including hangup, so a closed peer wakes the caller. A
  // timeout or an error gives false.
  return poll(&p, 1, timeoutMs) > 0;
}

// Looks for a Content-Length line among the CR LF lines, ignoring case, and returns 0 if there is
// none. For "content-length: 12", strtoull skips the blank and returns 12.
size_t ContentLengthOf(const std::string& head) {
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 2;
    // The size test requires at least one byte after the colon.
    if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
      return static_cast<size_t>(std::strtoull(line.c_str() + 15, nullptr, 10));
  }
  return 0;
}
}  // namespace

// connect completes against the listen backlog before accept runs, so one thread can make both
// ends. The listener is closed either way.
bool MakeLoopbackPair(int& clientFd, int& serverFd) {
  uint16_t port = 0;
  int listenFd = ListenLoopback(port);
  if (listenFd < 0) return false;
  clientFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = clientFd >= 0 && connect(clientFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  serverFd = ok ? accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listenFd);
  return ok && serverFd >= 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until count bytes arrive, the stream ends, an error occurs or the deadline passes, and
// returns whatever it got.
std::string ReadSome(int fd, size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char piece[65536];
  while (got.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd, static_cast<int>(left.count()))) break;
    // Each recv asks for no more than the missing count, so bytes past count stay in the socket.
    ssize_t n = recv(fd, piece, std::min(sizeof piece, count - got.size()), 0);
    if (n <= 0) break;
    got.append(piece, static_cast<size_t>(n));
  }
  return got;
}

TScriptedHttpServer::TScriptedHttpServer(TReply reply) : reply_(std::move(reply)) {
  listenFd_ = ListenLoopback(port_);
  // If listening fails, no thread starts.
  if (listenFd_ >= 0) thread_ = std::thread([this] { Run(); });
}

TScriptedHttpServer::~TScriptedHttpServer() {
  // Run checks stop_ at least every 50 ms, so the join waits for that plus any exchange still in
  // progress.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::vector<std::string> TScriptedHttpServer::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  // A copy is returned under the lock because Run appends on its own thread.
  return requests_;
}

void TScriptedHttpServer::Run() {
  while (!stop_) {
    if (!WaitReadable(listenFd_, 50)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::string request;
    size_t headEnd = std::string::npos;
    char piece[65536];
    while (headEnd == std::string::npos && WaitReadable(fd, 5000)) {
      ssize_t n = recv(fd, piece, sizeof piece, 0);
      if (n <= 0) break;
      request.append(piece, static_cast<size_t>(n));
      headEnd = request.find("\r\n\r\n");
    }
    if (headEnd != std::string::npos) {
      // The head is passed with its last CR LF so that its final line is complete. The bytes
      // wanted are the head, the blank line and the body.
      size_t want = headEnd + 4 + ContentLengthOf(request.substr(0, headEnd + 2));
      if (request.size() < want) request += ReadSome(fd, want - request.size());
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(request);
    }
    WriteAll(fd, reply_(request));
    // The half-close marks the end of the reply for clients that read until close.
    shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    ReadSome(fd, 1, std::chrono::seconds(2));
    close(fd);
  }
}

TChildProcess::~TChildProcess() { Stop(); }

bool TChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir) {
  // Everything the child needs is prepared before fork: the test process has threads.
  std::vector<char*> args;
  // execvp takes char*, so const_cast is used. The strings stay alive in argv through the exec.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // The pipe ends are close-on-exec. The dup2 copies on descriptors 1 and 2 do not carry that
  // flag, so only they survive the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // _exit with 127 reports a failed chdir or exec without running the parent's exit handlers in
    // the child.
    if (chdir(workDir.c_str()) != 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent closes the write end so that reads see end of file once the child's copies are
  // gone.
  close(fds[1]);
  outFd_ = fds[0];
  return true;
}

int TChildProcess::WaitForNumberAfter(const std::string& marker, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t at = output_.find(marker);
    if (at != std::string::npos) {
      size_t digits = at + marker.size();
      size_t end = digits;
      while (end < output_.size() && std::isdigit(static_cast<unsigned char>(output_[end]))) ++end;
      // A non-digit must follow the digits, so a number cut between two reads is not taken early.
      // For output "port 8080\n" and the marker "port ", the result is 8080. A timeout or end of
      // file gives 0.
      if (end > digits && end < output_.size()) return std::atoi(output_.substr(digits, end - digits).c_str());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(outFd_, static_cast<int>(left.count()))) return 0;
    char piece[4096];
    ssize_t n = read(outFd_, piece, sizeof piece);
    if (n <= 0) return 0;
    output_.append(piece, static_cast<size_t>(n));
  }
}

void TChildProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child so no zombie is left behind; pid_ -1 makes repeated calls do
    // nothing.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

bool HaveProgram(const std::string& name) {
  // The result is true when the shell's command -v finds the program and exits with status 0.
  std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
