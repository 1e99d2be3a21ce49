// A small line-oriented TCP/TLS server for the simulator's mail servers.
#include "SimMailServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "LogFile.h"

namespace sim {

namespace {
constexpr int kPollStepMs = 100;
}

// Every failure, TLS error and orderly close is folded into 0, so callers have one end-of-stream
// value. Plain recv is retried when a signal interrupts it.
int TMailConnection::RawRead(char* buffer, int size) {
  if (ssl_) {
    int n = SSL_read(ssl_, buffer, size);
    return n > 0 ? n : 0;
  }
  ssize_t n;
  do n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
  while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<int>(n) : 0;
}

// Unread data is buffer_ from start_ on. `scanned` marks where the search for LF resumes, so bytes
// already searched are not searched again. Example: buffer "AB\r\nC" with start_ 0 finds LF at 3
// and returns "AB"; start_ becomes 4 and "C" waits for the next call.
bool TMailConnection::ReadLine(std::string& line, size_t maxLength) {
  size_t scanned = start_;
  for (;;) {
    size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      // The CR is stripped only when it lies past start_, so a bare "\n" at start_ gives an empty
      // line and never reaches back before it.
      size_t end = lf > start_ && buffer_[lf - 1] == '\r' ? lf - 1 : lf;
      line.assign(buffer_, start_, end - start_);
      start_ = lf + 1;
      // Once everything is consumed the buffer is reset, so a long session does not keep growing
      // it.
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
      }
      return true;
    }
    // The limit is checked before each read, so the buffered text can pass maxLength by up to one
    // piece before the call fails.
    if (buffer_.size() - start_ > maxLength) return false;
    scanned = buffer_.size();
    char piece[16384];
    int n = RawRead(piece, sizeof piece);
    if (n <= 0) return false;
    // The consumed prefix is dropped only when more data must be appended. `scanned` moves back by
    // the same amount, so it still points at the first byte not yet searched.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned -= start_;
      start_ = 0;
    }
    buffer_.append(piece, static_cast<size_t>(n));
  }
}

// Bytes left over from ReadLine come out first, so a protocol that switches from lines to raw
// bytes loses nothing. The socket is read only once the buffer is empty.
int TMailConnection::ReadSome(char* buffer, int size) {
  if (start_ < buffer_.size()) {
    size_t n = std::min(static_cast<size_t>(size), buffer_.size() - start_);
    std::memcpy(buffer, buffer_.data() + start_, n);
    start_ += n;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
    return static_cast<int>(n);
  }
  return RawRead(buffer, size);
}

bool TMailConnection::Write(const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // Chunks of at most 1 MiB keep the length inside an int for SSL_write. Partial sends simply go
    // round the loop again.
    int chunk = static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20));
    int n;
    if (ssl_) {
      n = SSL_write(ssl_, data.data() + sent, chunk);
    } else {
      ssize_t r;
      // MSG_NOSIGNAL makes a closed peer show up as an error here rather than as SIGPIPE.
      do r = ::send(fd_, data.data() + sent, static_cast<size_t>(chunk), MSG_NOSIGNAL);
      while (r < 0 && errno == EINTR);
      n = static_cast<int>(r);
    }
    // Any failure returns false at once. Bytes already sent stay sent.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

TMailServer::TMailServer(TMailSession session) : session_(std::move(session)) {}

// Stop joins every connection thread before the context is freed, because those threads create
// their SSL objects from it.
TMailServer::~TMailServer() {
  Stop();
  if (tls_) SSL_CTX_free(tls_);
}

bool TMailServer::Start(const std::string& address, int port, const std::string& certFile,
                        const std::string& keyFile) {
  if (!certFile.empty()) {
    // SIGPIPE is ignored because OpenSSL writes to the socket without MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tls_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      LogError("TMailServer: cannot use the certificate " + certFile);
      return false;
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int on = 1;
  // SO_REUSEADDR lets a fixed port be bound again right after an earlier run has closed it.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listenFd_, 256) != 0) {
    LogError("TMailServer: cannot listen on " + address + ":" + std::to_string(port));
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // getsockname reports the port the system chose when `port` is 0.
  socklen_t len = sizeof sa;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // The accept thread starts only after listenFd_ and port_ are set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The accept thread is joined first, so no connection can be added while Reap(true) runs. Only
// then is the listening socket closed.
void TMailServer::Stop() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  Reap(true);
}

void TMailServer::AcceptLoop() {
  while (!stopping_) {
    // Finished connections are joined on every round, so the list does not grow over a long run.
    Reap(false);
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollStepMs) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    TConnection c;
    c.fd = fd;
    c.done = std::make_shared<std::atomic<bool>>(false);
    auto done = c.done;
    // The shared flag is set only after Serve returns. Reap(false) therefore joins only threads
    // that are about to end.
    c.thread = std::thread([this, fd, done] {
      Serve(fd);
      *done = true;
    });
    // The thread may already be running, or even done, before it is listed; Reap picks it up on a
    // later round.
    std::lock_guard<std::mutex> lock(lock_);
    connections_.push_back(std::move(c));
  }
}

void TMailServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    // A failed handshake only shuts the socket down. The descriptor is closed by Reap after the
    // join.
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      if (ssl) SSL_free(ssl);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  {
    // The connection object is destroyed before the SSL object it points to is shut down and
    // freed.
    TMailConnection connection(fd, ssl);
    try {
      session_(connection);
    } catch (const std::exception& e) {
      LogError(std::string("mail session failed: ") + e.what());
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
}

void TMailServer::Reap(bool all) {
  std::vector<TConnection> finished;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || it->done->load()) {
        // A session that is still running is woken by the shutdown, so its blocked read returns 0
        // and the join below can finish.
        if (all && !it->done->load()) ::shutdown(it->fd, SHUT_RDWR);
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The joins and closes happen outside the lock, so AcceptLoop's push_back is never held up by a
  // slow join. Closing only after the join keeps the descriptor number from being reused while
  // Reap may still shut it down.
  for (TConnection& c : finished) {
    c.thread.join();
    ::close(c.fd);
  }
}

}  // namespace sim
