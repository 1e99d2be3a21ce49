/*
 * Client side of the add-in's request socket. Each request opens a fresh Unix socket connection,
 * which must belong to our own user, and sends a header followed by the payload. It then reads an
 * answer header and the answer payload back into the caller's buffer, all against one exchange
 * deadline. Requests reset unread while the server is between clients are sent again until
 * kPipeInstanceWaitMs passes. The recall, report and account-check senders build payloads with
 * TPipePayloadWriter and differ only in field order and the answer length they expect. Errors go
 * to the installed log sink as a call name plus error code, and to a thread-local readable reason.
 */
#include "OutlookAddinPipeClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "StringUtils.h"

namespace {

std::mutex sinkLock;
TPipeClientLogSink logSink;
std::atomic<int> exchangeTimeoutMs{kPipeDefaultExchangeTimeoutMs};
// Per thread: GetPipeClientLastError returns the reason left by the calling thread's last request.
thread_local std::string lastError;

// The sink is copied under the lock and called outside it, so a sink that logs or calls
// SetPipeClientLog cannot deadlock here.
void Log(int level, const std::string& text) {
  TPipeClientLogSink sink;
  {
    std::lock_guard<std::mutex> guard(sinkLock);
    sink = logSink;
  }
  if (!sink) return;
  try {
    sink(level, text);
  } catch (...) {
    // Logging never fails a request.
  }
}

void LogInfoLine(const std::string& text) { Log(0, text); }

// A failed step: the system call's name and code in the log, and a
// readable reason for the caller.
bool Fail(const char* call, int code, const std::string& reason) {
  Log(2, Format("%s: errorCode: %d", call, code));
  lastError = reason;
  return false;
}

std::string ErrnoText(int code) { return std::strerror(code); }

// Closes the descriptor when the owning scope or unique_ptr ends, including on the retry path of
// PipeTransact.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the kernel lists a listening socket bound to `path`. -1 when the
// list cannot be read.
int ListeningSocketListed(const std::string& path) {
  std::ifstream in("/proc/net/unix");
  if (!in) return -1;
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode;
    // Seven fields come before the path. A line that ends after the inode belongs to a socket
    // without a name; its rest is empty and it is skipped.
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    std::string rest;
    std::getline(fields, rest);
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos || rest.compare(start, std::string::npos, path) != 0) continue;
    // The flags column is hexadecimal.
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    if (flagBits & 0x10000UL) return 1;  // __SO_ACCEPTCON: the socket listens
  }
  return 0;
}

bool ServerListens(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link planted under the path never counts. The
  // socket must also be owned by our effective user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  int listed = ListeningSocketListed(path);
  return listed != 0;  // without the kernel's list, an existing socket of ours is the best we know
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline already passed yields 0, so poll returns at once and the wait reports a timeout
  // rather than blocking.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the socket to be ready for `events` until the deadline.
// 1 ready, 0 timed out, -1 failed (errno set).
int WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return 1;
  }
}

// `reset` is set (and nothing logged) when the server dropped the
// connection before taking the request: it never read it, so it may be sent again.
bool WriteAll(int fd, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline,
              bool& reset) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal. MSG_DONTWAIT lets the
    // deadline bound every wait through WaitReady.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int r = WaitReady(fd, POLLOUT, deadline);
      if (r == 0) return Fail("WriteFile", ETIMEDOUT, "the tray program does not take the request");
      if (r < 0) return Fail("WriteFile", errno, "cannot send the request: " + ErrnoText(errno));
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) {
      reset = true;
      return false;
    }
    return Fail("WriteFile", errno, "cannot send the request: " + ErrnoText(errno));
  }
  return true;
}

// `reset` as for WriteAll: the connection was reset before any byte came.
bool ReadExact(int fd, uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline, bool& reset) {
  const size_t wanted = size;
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Fail("ReadFile", 0, "the tray program closed the connection without an answer");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int r = WaitReady(fd, POLLIN, deadline);
      if (r == 0) return Fail("ReadFile", ETIMEDOUT, "no answer from the tray program in time");
      if (r < 0) return Fail("ReadFile", errno, "cannot read the answer: " + ErrnoText(errno));
      continue;
    }
    // A reset counts as a retryable drop only when not one byte of this read has arrived; after a
    // partial read it is an ordinary failure.
    if (errno == ECONNRESET && size == wanted) {
      reset = true;
      return false;
    }
    return Fail("ReadFile", errno, "cannot read the answer: " + ErrnoText(errno));
  }
  return true;
}

// Connects to the server's socket, refusing a socket of another user.
int OpenPipe() {
  std::string path = GetAddinPipePath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating 0 byte, so a path of exactly its size is refused too.
  if (path.size() >= sizeof address.sun_path) {
    Fail("CreateFile", ENAMETOOLONG, "the socket path is too long: " + path);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A refused connect means the socket is there but nobody listens: the
  // server is busy with another client or reopening after one. Try again
  // for a short while; a missing socket means no server at all.
  auto instanceDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeInstanceWaitMs);
  int fd = -1;
  int r = -1;
  int connectError = 0;
  for (;;) {
    // Each attempt uses a fresh socket, because the one whose connect failed is closed before the
    // next try.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      Fail("CreateFile", errno, "cannot create a socket: " + ErrnoText(errno));
      return -1;
    }
    do {
      r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    connectError = r < 0 ? errno : 0;
    // Only refusals (ECONNREFUSED or EAGAIN) are retried, every 200 µs until the deadline.
    // Success, a missing socket or any other error ends the loop at once.
    if (r == 0 || (connectError != ECONNREFUSED && connectError != EAGAIN) ||
        std::chrono::steady_clock::now() >= instanceDeadline)
      break;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (r < 0) {
    int code = connectError;
    std::string reason = code == ENOENT ? "the tray program is not running (no " + path + ")"
                         : code == ECONNREFUSED || code == EAGAIN
                             ? "the tray program is not running or busy with another request (" + path + ")"
                             : "cannot connect to " + path + ": " + ErrnoText(code);
    ::close(fd);
    Fail("CreateFile", code, reason);
    return -1;
  }
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  // SO_PEERCRED gives the credentials of the listening process; a server running as another user
  // is refused even though the connect succeeded.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    Fail("CreateFile", EPERM, "the socket " + path + " belongs to another user");
    return -1;
  }
  return fd;
}

}  // namespace

void SetPipeClientLog(TPipeClientLogSink sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  logSink = std::move(sink);
}

// Zero or negative values become 1 ms, so an exchange always has a deadline after it starts.
void SetPipeClientTimeout(int milliseconds) { exchangeTimeoutMs = milliseconds < 1 ? 1 : milliseconds; }

std::string GetPipeClientLastError() { return lastError; }

bool IsPipeServerReady(int waitMs) {
  lastError.clear();
  std::string path = GetAddinPipePath();
  // A negative wait is treated as 0, which means exactly one check. The 250 µs sleeps repeat the
  // check until the deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    if (ServerListens(path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  lastError = "the tray program is not running or busy (" + path + ")";
  return false;
}

bool PipeTransact(int16_t type, uint8_t* buffer, uint32_t length, uint32_t& answerLength) {
  lastError.clear();
  answerLength = 0;
  if (type <= 0) {
    Log(2, Format("PipeTransact: request type %d refused", type));
    lastError = "request type must be positive";
    return false;
  }
  // kPipeMaxPayload bounds both directions, because the answer is read into the same buffer.
  if (buffer == nullptr || length > kPipeMaxPayload) {
    Log(2, "PipeTransact: request too large");
    lastError = "request larger than " + std::to_string(kPipeMaxPayload) + " bytes";
    return false;
  }
  // Two clocks run here. deadline bounds all sending and reading across every retry, while
  // instanceDeadline only limits how long reset connections are retried.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exchangeTimeoutMs.load());
  auto instanceDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeInstanceWaitMs);
  uint8_t header[kPipeHeaderSize];
  std::unique_ptr<TFd> fd;
  for (;;) {
    // A connection that slipped in while the server took another client is
    // reset unread when the server stops listening; such a request was
    // never seen and goes again on a new connection.
    fd = std::make_unique<TFd>(OpenPipe());
    if (fd->get() < 0) return false;
    bool reset = false;
    // The header is rebuilt on every attempt because a previous attempt's answer read may have
    // overwritten it.
    EncodePipeHeader(type, length, header);
    if (WriteAll(fd->get(), header, sizeof header, deadline, reset) &&
        WriteAll(fd->get(), buffer, length, deadline, reset) &&
        ReadExact(fd->get(), header, sizeof header, deadline, reset))
      break;
    if (!reset) return false;
    if (std::chrono::steady_clock::now() >= instanceDeadline)
      return Fail("ReadFile", ECONNRESET, "the tray program is busy with another request");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  int16_t answerType = 0;
  uint32_t answerSize = 0;
  DecodePipeHeader(header, answerType, answerSize);
  // The size is checked before the payload is read, so the read never writes past kPipeMaxPayload
  // bytes of the caller's buffer.
  if (answerSize > kPipeMaxPayload) {
    Log(2, Format("PipeTransact: answer size %u too big", answerSize));
    lastError = "answer larger than " + std::to_string(kPipeMaxPayload) + " bytes";
    return false;
  }
  bool reset = false;
  // The answer overwrites the request in buffer. Callers therefore pass a buffer of
  // kPipeMaxPayload bytes, as every sender below does.
  if (!ReadExact(fd->get(), buffer, answerSize, deadline, reset)) {
    if (reset) Fail("ReadFile", ECONNRESET, "the tray program dropped the connection");
    return false;
  }
  // The type is checked only after the payload has been read, so answerLength stays 0 on a
  // mismatch.
  if (answerType != PipeAnswerType(type)) {
    Log(2, Format("PipeTransact: answer type %d for request type %d", answerType, type));
    lastError = "unexpected answer type " + std::to_string(answerType);
    return false;
  }
  answerLength = answerSize;
  return true;
}

namespace {

// Sends a built request whose answer must be empty.
bool SendExpectingEmptyAnswer(int16_t type, TPipePayloadWriter& writer, uint8_t* buffer) {
  // The writer records any overflow in Ok, so one check here covers every Put before it.
  if (!writer.Ok()) {
    Log(2, "request does not fit in " + std::to_string(kPipeMaxPayload) + " bytes");
    lastError = "request does not fit in " + std::to_string(kPipeMaxPayload) + " bytes (or a text holds a 0 byte)";
    return false;
  }
  uint32_t answerLength = 0;
  if (!PipeTransact(type, buffer, writer.Length(), answerLength)) return false;
  if (answerLength != 0) {
    lastError = "unexpected answer of " + std::to_string(answerLength) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool SendRecallRequest(const std::string& account, const std::vector<std::string>& recipients,
                       const std::string& subject, int32_t sendTime, const std::string& messageId) {
  // The field order is the request layout: account, recipient count as int32, each recipient,
  // subject, send time and message id.
  uint8_t buffer[kPipeMaxPayload];
  TPipePayloadWriter writer(buffer, sizeof buffer);
  LogInfoLine("======> recall mail <======");
  LogInfoLine("mail addr: " + account);
  writer.PutString(account);
  writer.PutInt32(static_cast<int32_t>(recipients.size()));
  for (const std::string& recipient : recipients) {
    LogInfoLine("recipient: " + recipient);
    writer.PutString(recipient);
  }
  LogInfoLine("subject: " + subject);
  writer.PutString(subject);
  LogInfoLine(Format("date: %d", sendTime));
  writer.PutInt32(sendTime);
  LogInfoLine("message-id: " + messageId);
  writer.PutString(messageId);
  return SendExpectingEmptyAnswer(kPipeRecallMail, writer, buffer);
}

TRecallDelivery SendRecallRequests(const std::string& account, const std::vector<std::string>& recipients,
                                   const std::string& subject, int32_t sendTime, const std::string& messageId) {
  TRecallDelivery delivery;
  delivery.Recipients = recipients.size();
  std::vector<std::vector<std::string>> groups;
  // SplitRecallRecipients divides the recipients into groups, each sent as its own request; if the
  // split fails, nothing is sent.
  if (!SplitRecallRecipients(account, recipients, subject, messageId, groups, delivery.Error)) {
    Log(2, "recall cannot be sent: " + delivery.Error);
    lastError = delivery.Error;
    delivery.Outcome = TRecallDelivery::rdTooLarge;
    return delivery;
  }
  delivery.Requests = groups.size();
  if (groups.size() > 1)
    LogInfoLine(Format("recall of %zu recipients in %zu requests", recipients.size(), groups.size()));
  for (const auto& group : groups) {
    if (!SendRecallRequest(account, group, subject, sendTime, messageId)) {
      delivery.Error = GetPipeClientLastError();
      delivery.Outcome = TRecallDelivery::rdFailed;
      return delivery;
    }
    // The counts record partial delivery. With three groups and a failure on the second, Outcome
    // is rdFailed, RequestsTaken is 1 and RecipientsTaken is the size of the first group.
    ++delivery.RequestsTaken;
    delivery.RecipientsTaken += group.size();
  }
  delivery.Outcome = TRecallDelivery::rdSent;
  return delivery;
}

bool SendReportRequest(const std::string& account, int32_t reportType, int32_t receiveTime,
                       const std::string& mailId) {
  // The layout is account, report type, receive time and mail id; the answer must be empty.
  uint8_t buffer[kPipeMaxPayload];
  TPipePayloadWriter writer(buffer, sizeof buffer);
  LogInfoLine("======> report mail <======");
  LogInfoLine("mail addr: " + account);
  writer.PutString(account);
  LogInfoLine(Format("report type: %d", reportType));
  writer.PutInt32(reportType);
  LogInfoLine(Format("date: %d", receiveTime));
  writer.PutInt32(receiveTime);
  LogInfoLine("x-zk-mid: " + mailId);
  writer.PutString(mailId);
  return SendExpectingEmptyAnswer(kPipeReportMail, writer, buffer);
}

bool IsAccountValid(const std::string& account) {
  uint8_t buffer[kPipeMaxPayload];
  TPipePayloadWriter writer(buffer, sizeof buffer);
  LogInfoLine("======> check is account valid <======");
  LogInfoLine("mail addr: " + account);
  if (!writer.PutString(account)) {
    lastError = "account address does not fit in a request";
    return false;
  }
  uint32_t answerLength = 0;
  if (!PipeTransact(kPipeCheckAccountValid, buffer, writer.Length(), answerLength)) return false;
  // The answer is a single byte, read from buffer[0], and any nonzero value means the account is
  // valid.
  if (answerLength != 1) {
    lastError = "unexpected answer of " + std::to_string(answerLength) + " bytes";
    return false;
  }
  LogInfoLine(Format("responde isAccountValid: %d", buffer[0]));
  return buffer[0] != 0;
}
