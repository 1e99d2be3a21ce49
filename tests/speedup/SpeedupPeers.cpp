// Loopback peers for the speed-up tests.
#include "SpeedupPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ProxyServerThread.h"
#include "support/TestSupport.h"

// With port 0 the kernel picks a free port, and getsockname writes the port actually bound back
// into `port`; on a failed bind or listen the socket is closed, -1 returned and `port` left as it
// was.
int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

namespace {

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to `ms` for the descriptor to be readable.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // Any returned event counts, including a hang-up or error, so a closed peer reads as readable
  // and the following recv reports the end; a time-out (0) or poll error (-1) gives false.
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

// The child gets three O_CLOEXEC pipes as its standard streams; dup2 leaves the new descriptors 0
// to 2 open across exec while the originals close. The parent feeds `input` in chunks of at most
// 64 KiB and collects both outputs until both close or the deadline passes. If a pipe cannot be
// made, exitCode stays -1 with empty output.
TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input, int timeoutS) {
  TProgramResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, for example a program not on PATH; the child must not return
    // into the test, and the parent then sees exit code 127.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Writing to the stdin pipe of a child that already exited would raise SIGPIPE and end the whole
  // test process; ignored, the write fails and the branch below closes the pipe. The setting is
  // process-wide and stays after the call.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // With no input the child sees end of file at once.
  if (input.empty()) ::close(in[1]), in[1] = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    // The 200 ms poll limit bounds how late the deadline is noticed; a time-out or poll error just
    // starts the next turn.
    if (::poll(fds, n, 200) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = ::write(in[1], input.data() + written, std::min<size_t>(65536, input.size() - written));
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of file; a failed write closes too,
        // dropping the rest of the input.
        if (w <= 0 || written == input.size()) ::close(in[1]), in[1] = -1;
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == out[0];
      // A read of 0 means the child closed that stream or exited; a hang-up also arrives here and
      // reads 0.
      if (r <= 0) {
        (isOut ? outOpen : errOpen) = false;
      } else {
        (isOut ? result.output : result.errors).append(buf, static_cast<size_t>(r));
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  // A stream still open means the deadline passed, so the child is killed to keep waitpid from
  // blocking; a killed child is not WIFEXITED and reports -1.
  if (outOpen || errOpen) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// sin_port stays 0, so the kernel chooses the port, read back with getsockname.
TBlackHole::TBlackHole() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listenFd_, 0);
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Fill the queue; the first connect completes, later ones hang.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking so each connect returns at once whether or not its handshake completes; the
    // results are not checked, and the descriptors stay open until the destructor so the queue
    // stays full.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
}

TBlackHole::~TBlackHole() {
  for (int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

// ProxyServerPort 0 makes the server listen on a free port, read back with GetListeningPort;
// without `timeouts` the setting keeps its own defaults.
std::unique_ptr<TProxyServerThread> StartLoopbackBridge(int kind, TStorageManager* store, int upstreamPort,
                                                        bool upstreamTls, const TBridgeTimeouts* timeouts) {
  auto server = std::make_unique<TProxyServerThread>(kind, store);
  TProxyServerSetting setting;
  setting.ServerHost = "127.0.0.1";
  setting.ServerPort = upstreamPort;
  setting.ServerUseSSL = upstreamTls;
  setting.ProxyServerPort = 0;
  if (timeouts) setting.Timeouts = *timeouts;
  server->RestartServer(setting);
  return server;
}

// A missing folder sets `ec` instead of throwing and yields an empty list; files are sorted by
// their full path.
std::vector<std::string> TSimPeer::ReceivedMail() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(StateDir() + "/mail", ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TDovecotPeer::~TDovecotPeer() { Stop(); }

bool TDovecotPeer::Start(const std::string& dir, const std::string& user, const std::string& password,
                         const std::vector<std::string>& messages) {
  namespace fs = std::filesystem;
  // dovecot refuses to run its mail and login processes as root: as root
  // the mail belongs to "nobody", and the peer gets a folder of its own in
  // the system's temporary folder, which every user can pass through, so
  // that no folder above it has to change. As another user everything
  // runs as that user inside `dir`.
  bool root = geteuid() == 0;
  unsigned uid = root ? 65534 : geteuid(), gid = root ? 65534 : getegid();
  std::string base = dir;
  if (root) {
    // TMPDIR (the test run's scratch folder, cleaned after the run) when
    // "nobody" can pass through it, else the system's folder (P_tmpdir).
    auto openToOthers = [](fs::path p) {
      // Walks from the path up to the root, requiring the execute bit for others on each folder,
      // and a failed stat counts as closed; the break is needed because the parent of "/" is "/"
      // again.
      for (; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
      }
      return true;
    };
    const char* tmp = getenv("TMPDIR");
    // TMPDIR is used only when it is set, non-empty, absolute and passable all the way up.
    std::string parent = tmp && *tmp && fs::path(tmp).is_absolute() && openToOthers(tmp) ? tmp : P_tmpdir;
    std::string pattern = parent + "/tavrin-dovecot-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700, hence the chmod
    // below.
    if (!mkdtemp(pattern.data())) return false;
    ownDir_ = base = pattern;
    chmod(base.c_str(), 0755);  // our own new folder
    // Checks every folder above the new one, stopping before the root.
    for (fs::path p = fs::path(base).parent_path(); p != p.root_path(); p = p.parent_path()) {
      struct stat st {};
      if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        fprintf(stderr, "dovecot peer: %s is closed to other users\n", p.c_str());
        return false;
      }
    }
  }
  dir_ = base;
  // new, cur and tmp form the maildir, and run holds dovecot's base_dir and state_dir.
  for (const char* sub : {"/mail/new", "/mail/cur", "/mail/tmp", "/run"}) fs::create_directories(base + sub);
  for (size_t i = 0; i < messages.size(); ++i)
    WriteFileText(base + "/mail/new/" + std::to_string(1000 + i) + ".test:2,", messages[i]);
  if (root) {
    // Each entry under mail, and mail itself, goes to the mail user; `(void)!` discards chown's
    // result without a warning.
    for (const auto& e : fs::recursive_directory_iterator(base + "/mail")) (void)!chown(e.path().c_str(), uid, gid);
    (void)!chown((base + "/mail").c_str(), uid, gid);
  }
  // One passwd-file line: user, plain password, uid, gid, an empty field, then `base` as the home.
  WriteFileText(base + "/passwd", user + ":{PLAIN}" + password + ":" + std::to_string(uid) + ":" +
                                     std::to_string(gid) + "::" + base + "::\n");
  // The port is chosen before dovecot starts because it is written into the configuration.
  port_ = FreeLoopbackPort();
  std::string conf = "base_dir = " + base + "/run\nstate_dir = " + base + "/run\nlog_path = " + base +
                     "/dovecot.log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
                     "disable_plaintext_auth = no\nauth_mechanisms = plain login\nfirst_valid_uid = 0\n"
                     "mail_location = maildir:" + base + "/mail\n"
                     "passdb {\n  driver = passwd-file\n  args = " + base + "/passwd\n}\n"
                     "userdb {\n  driver = passwd-file\n  args = " + base + "/passwd\n}\n"
                     "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                     "    port = " + std::to_string(port_) + "\n  }\n}\n"
                     "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n";
  if (root)
    conf += "default_login_user = dovenull\ndefault_internal_user = dovecot\ndefault_internal_group = dovecot\n";
  else
    conf += "default_login_user = " + std::string(getenv("USER") ? getenv("USER") : "nobody") + "\n";
  WriteFileText(base + "/dovecot.conf", conf);
  // In the foreground, as our own child: a daemonised master keeps the
  // standard error it was started with, so whoever waits for that pipe to
  // close (RunProgram) waits until its deadline.
  pid_ = fork();
  if (pid_ == 0) {
    int output = open((base + "/dovecot.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    std::string config = base + "/dovecot.conf";
    execlp("dovecot", "dovecot", "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  // Ready once a fresh connection's greeting starts with "+OK"; a refused connection while dovecot
  // starts returns false and is tried again.
  return WaitFor([&] {
    int fd = ConnectLoopback(port_);
    if (fd < 0) return false;
    std::string line;
    bool ok = ReadFdLine(fd, line) && line.rfind("+OK", 0) == 0;
    ::close(fd);
    return ok;
  });
}

// pid_ and ownDir_ are reset, so a second call (as from the destructor) does nothing; only the
// folder made as root is removed, never a caller's `dir`.
void TDovecotPeer::Stop() {
  if (pid_ > 0) {
    // The master ends its own processes on SIGTERM.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!ownDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownDir_, ec);
    ownDir_.clear();
  }
}

// listenFd_ and port_ are set before the thread starts, since Loop reads them.
TByteTap::TByteTap(int targetPort) : targetPort_(targetPort) {
  listenFd_ = ListenLoopback(port_);
  thread_ = std::thread([this] { Loop(); });
}

// The loop sees stop_ within one 50 ms poll; joining before closing listenFd_ keeps the thread
// from polling a closed descriptor.
TByteTap::~TByteTap() {
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

// Runs on the tap's own thread; each accepted client `a` is paired with a new connection `b` to
// the target.
void TByteTap::Loop() {
  struct TPair {
    int a, b;
  };
  std::vector<TPair> pairs;
  while (!stop_) {
    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
    for (const TPair& p : pairs) fds.push_back({p.a, POLLIN, 0}), fds.push_back({p.b, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents) {
      int a = ::accept(listenFd_, nullptr, nullptr);
      int b = ConnectLoopback(targetPort_);
      if (a >= 0 && b >= 0) pairs.push_back({a, b}), ++connections_;
    }
    // Only the pairs that were polled (a new one joins the next turn).
    size_t polled = (fds.size() - 1) / 2;
    std::vector<bool> ended(polled, false);
    for (size_t i = 0; i < polled; ++i) {
      for (int side = 0; side < 2; ++side) {
        if (!fds[1 + 2 * i + side].revents) continue;
        int from = side == 0 ? pairs[i].a : pairs[i].b;
        int to = side == 0 ? pairs[i].b : pairs[i].a;
        char buf[65536];
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0) {
          ended[i] = true;
          continue;
        }
        (side == 0 ? toTarget_ : fromTarget_) += n;
        WriteFd(to, std::string(buf, static_cast<size_t>(n)));
      }
    }
    // Either side closing ends the pair (POP3 sessions end on both sides).
    for (size_t i = polled; i-- > 0;) {
      if (!ended[i]) continue;
      ::close(pairs[i].a);
      ::close(pairs[i].b);
      pairs.erase(pairs.begin() + static_cast<long>(i));
    }
  }
  // Pairs still open when the tap stops are closed here.
  for (const TPair& p : pairs) ::close(p.a), ::close(p.b);
}

// Connections are served one at a time on the peer's thread; a script that blocks delays both the
// next accept and the destructor's join. The descriptor is closed after the script returns.
TScriptedPeer::TScriptedPeer(std::function<void(int)> script) : script_(std::move(script)) {
  listenFd_ = ListenLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!WaitReadable(listenFd_, 50)) continue;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      script_(fd);
      ::close(fd);
    }
  });
}

TScriptedPeer::~TScriptedPeer() {
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

// Reads one byte per recv so nothing past the line end is taken from the socket, leaving it for
// the next reader; waits up to 10 seconds per byte, and a time-out, a close or a final line
// without LF gives false with the partial text left in `line`.
bool ReadFdLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (WaitReadable(fd, 10000) && ::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') return true;
  }
  return false;
}

bool WriteFd(int fd, const std::string& data) { return SendAllBytes(fd, data); }

TRawClient::~TRawClient() { Close(); }

bool TRawClient::Connect(int port) {
  fd_ = ConnectLoopback(port);
  return fd_ >= 0;
}

// sent_ grows only after the whole string was sent.
bool TRawClient::Send(const std::string& data) {
  if (!WriteFd(fd_, data)) return false;
  sent_ += static_cast<int64_t>(data.size());
  return true;
}

// Waits up to 20 seconds, then takes one recv of at most 64 KiB; received_ counts raw bytes,
// including those still in the buffer.
bool TRawClient::Fill() {
  if (fd_ < 0 || !WaitReadable(fd_, 20000)) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  received_ += n;
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

// Buffered lines come out before any further read; a final fragment without LF stays in buffer_
// for Rest and "" is returned.
std::string TRawClient::Line() {
  for (;;) {
    size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      return line;
    }
    if (!Fill()) return "";
  }
}

// Stops at the connection's end or at the ".\r\n" line that ends a POP3 multi-line reply; a dot
// ended by a bare LF does not stop it.
std::string TRawClient::MultiLine() {
  std::string all;
  for (;;) {
    std::string line = Line();
    all += line;
    if (line.empty() || line == ".\r\n") return all;
  }
}

// Reads until the peer closes or 20 seconds pass without data, then returns everything still
// buffered, lines not yet taken included, leaving the buffer empty.
std::string TRawClient::Rest() {
  while (Fill()) {
  }
  std::string rest;
  rest.swap(buffer_);
  return rest;
}

// Setting fd_ to -1 keeps the destructor's call from closing the descriptor a second time.
void TRawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
