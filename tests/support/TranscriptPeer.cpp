// A loopback server playing written conversations.
#include "TranscriptPeer.h"

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// Each wait for client bytes lasts up to 20 seconds, so a client that stays silent fails a step
// instead of hanging the test.
constexpr int kReadWaitMs = 20000;

// Bytes with CR and LF made visible.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

enum TArrival { kData, kClosed, kSilent };

// Appends what arrives within the wait to `buffer`.
TArrival Receive(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  // A poll timeout or a poll error counts as silence; a recv of 0 bytes or an error counts as a
  // close.
  if (::poll(&p, 1, kReadWaitMs) <= 0) return kSilent;
  char chunk[16384];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return kClosed;
  buffer.append(chunk, static_cast<size_t>(n));
  return kData;
}
}  // namespace

// If the socket, bind, listen or getsockname fails, port_ stays 0 and AcceptLoop ends at once.
TTranscriptPeer::TTranscriptPeer(std::vector<TScript> scripts) : scripts_(std::move(scripts)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  socklen_t length = sizeof sa;
  if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::listen(listenFd_, 16) == 0 && ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
    port_ = ntohs(sa.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TTranscriptPeer::~TTranscriptPeer() {
  // The accept loop checks stop_ every 50 ms. Sessions are joined without a deadline, so a session
  // stuck waiting for the client can hold up the destructor for up to 20 seconds per read.
  stop_ = true;
  acceptThread_.join();
  for (std::thread& t : sessions_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void TTranscriptPeer::AcceptLoop() {
  size_t next = 0;
  // Exactly one connection is accepted per script; any extra connections stay in the backlog and
  // are never served.
  while (!stop_ && next < scripts_.size() && port_ > 0) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    size_t index = next++;
    // Only the accept thread appends to sessions_, and the destructor joins that thread before it
    // touches the vector.
    sessions_.emplace_back([this, index, fd] {
      Play(index, fd);
      ::close(fd);
      // The count goes up only after the socket is closed, so a finished count means the
      // connection really ended.
      ++finished_;
    });
  }
}

void TTranscriptPeer::Mismatch(size_t index, size_t step, const std::string& text) {
  // Sessions run on their own threads, so the mismatch list is guarded by the mutex.
  std::lock_guard<std::mutex> lock(lock_);
  mismatches_.push_back("connection " + std::to_string(index + 1) + ", step " + std::to_string(step + 1) + ": " +
                        text);
}

void TTranscriptPeer::Play(size_t index, int fd) {
  const TScript& script = scripts_[index];
  std::string received;  // bytes from the client not yet matched
  for (size_t step = 0; step < script.size(); ++step) {
    const std::string& line = script[step];
    // For example, "S: +OK" gives kind "S:" and text "+OK"; "E:" is shorter than four characters,
    // so its text is "".
    std::string kind = line.substr(0, 2);
    std::string text = line.size() > 3 ? line.substr(3) : std::string();
    if (kind == "S:" || kind == "S=") {
      if (!SendAllBytes(fd, kind == "S:" ? text + "\r\n" : text)) {
        Mismatch(index, step, "the client went away before \"" + Shown(text) + "\"");
        return;
      }
    } else if (kind == "C:") {
      std::string expected = text + "\r\n";
      // Reads until some LF arrives or the buffer grows 4096 bytes past the expected length. Only
      // the bytes up to the first LF are compared.
      while (received.find('\n') == std::string::npos && received.size() < expected.size() + 4096)
        if (Receive(fd, received) != kData) break;
      size_t lf = received.find('\n');
      std::string got = lf == std::string::npos ? received : received.substr(0, lf + 1);
      if (got != expected) {
        Mismatch(index, step, "expected \"" + Shown(expected) + "\", got \"" + Shown(got) + "\"");
        return;
      }
      // Bytes after the matched line stay buffered for the next step. For example, "QUIT\r\nX"
      // leaves "X" behind.
      received.erase(0, got.size());
    } else if (kind == "W:") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str())));
    } else if (kind == "X:") {
      return;
    } else if (kind == "E:") {
      // "E:" falls through to the end-of-script check, which expects the client to close; "X:"
      // returns and skips that check.
      break;
    } else {
      Mismatch(index, step, "unknown step \"" + line + "\"");
      return;
    }
  }
  // Whatever comes after the script is more than the script allows.
  TArrival arrival = received.empty() ? Receive(fd, received) : kData;
  if (arrival == kData)
    Mismatch(index, script.size(), "unexpected bytes after the script: \"" + Shown(received) + "\"");
  else if (arrival == kSilent)
    Mismatch(index, script.size(), "the client did not close after the script");
}

bool TTranscriptPeer::WaitDone(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Finished sessions include those that ended on a mismatch, so this only waits for the
  // connections to close.
  while (finished_.load() < scripts_.size()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> TTranscriptPeer::Mismatches() const {
  std::lock_guard<std::mutex> lock(lock_);
  return mismatches_;
}

std::string Describe(const std::vector<std::string>& mismatches) {
  std::string text;
  for (const std::string& m : mismatches) text += m + "\n";
  return text;
}
