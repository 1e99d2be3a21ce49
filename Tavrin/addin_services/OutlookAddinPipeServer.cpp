/*
 * Runs the add-in's local request server on a Unix domain socket and decides the answer to each
 * framed request. A file lock beside the socket allows one server per path. The thread accepts a
 * client, closes the listener while serving it and checks that the peer has the same uid. It reads
 * a type-and-length header and the payload within a time budget, then passes the payload to
 * ProcessAddinRequest. That function reads the account address, looks up its password and either
 * queues recall or report work on the mail service or answers an account check, writing the reply
 * into the same buffer. A self-pipe written by Stop wakes every poll so the thread ends promptly.
 */
#include "OutlookAddinPipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "LogFile.h"
#include "StringUtils.h"

namespace {

// A system call that failed: its name, two spaces, "GetLastError: " and the code.
void SystemError(const char* operation, int code) {
  errno = code;
  LogError(Format("%s  GetLastError: %d", operation, code));
}

// Uses the steady clock, so request deadlines are not moved by changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Client texts in log lines: control characters shown as "?", so a request
// cannot forge or break log lines.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Replaces bytes 0x00-0x1F and 0x7F; bytes of 0x80 and up, such as UTF-8 sequences, are kept.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// The account's password when one is known and not empty.
bool FindPassword(TAccountList& accounts, const std::string& address, std::string& password) {
  // A known account with an empty password counts as having none, so an account check answers 0
  // for it.
  std::optional<TAccount> account = accounts.FindAccount(address);
  if (account && !account->Password.empty()) {
    password = account->Password;
    return true;
  }
  password.clear();
  return false;
}

bool ReadRecall(TPipePayloadReader& reader, const std::string& address, const std::string& password,
                IMailService* mailService, bool& queued) {
  LogInfo("make reacall packet..");
  auto info = std::make_unique<TMailRecallInfo>();
  int32_t count = 0;
  // Wire order is a recipient count, that many strings, subject, send time and message id. Any
  // short read returns false before anything is queued.
  if (!reader.GetInt32(count)) return false;
  // A count of zero or less reads no recipients.
  for (int32_t i = 0; i < count; ++i) {
    std::string recipient;
    if (!reader.GetString(recipient)) return false;
    info->AddRecipient(recipient);
    LogInfo("recipient: " + Printable(recipient));
  }
  std::string subject;
  if (!reader.GetString(subject)) return false;
  info->SetSubject(subject);
  LogInfo("subject: " + Printable(subject));
  int32_t sendTime = 0;
  if (!reader.GetInt32(sendTime)) return false;
  info->SetSendTime(sendTime);
  // Logged as unsigned, so a negative value prints as its 32-bit wrap-around.
  LogInfo(Format("date: %u", static_cast<uint32_t>(sendTime)));
  std::string messageId;
  if (!reader.GetString(messageId)) return false;
  // An empty message id is replaced by kDefaultRecallMessageId, while the log line below shows the
  // value as received.
  info->SetMessageId(messageId.empty() ? kDefaultRecallMessageId : messageId);
  LogInfo("messageId: " + Printable(messageId));
  LogInfo("reacall packet finish!!");
  auto list = std::make_unique<TMailRecallInfoList>();
  list->Add(std::move(info));
  // The whole payload is read and logged before this check, so a missing service still leaves the
  // request in the log.
  if (LogCheck(mailService == nullptr, "RecallMails: mailService = nil")) return false;
  // queued is set only here; on any earlier failure it stays false.
  queued = mailService->RecallMails(address, password, std::move(list));
  return queued;
}

bool ReadReport(TPipePayloadReader& reader, const std::string& address, const std::string& password,
                IMailService* mailService, bool& queued) {
  LogInfo("make report packet..");
  int32_t reportType = 0;
  // Wire order is report type, receive time, then mail id.
  if (!reader.GetInt32(reportType)) return false;
  LogInfo(Format("report type: %d", reportType));
  int32_t receiveTime = 0;
  if (!reader.GetInt32(receiveTime)) return false;
  LogInfo(Format("date: %u", static_cast<uint32_t>(receiveTime)));
  std::string mailId;
  if (!reader.GetString(mailId)) return false;
  LogInfo("x-zk-mid: " + Printable(mailId));
  LogInfo("report packet finish!!");
  auto info = std::make_unique<TMailReportInfo>();
  info->SetReportType(reportType);
  info->SetReceiveTime(receiveTime);
  info->SetMailId(mailId);
  auto list = std::make_unique<TMailReportInfoList>();
  list->Add(std::move(info));
  if (LogCheck(mailService == nullptr, "ReportMails: mailService = nil")) return false;
  queued = mailService->ReportMails(address, password, std::move(list));
  return queued;
}

}  // namespace

bool ProcessAddinRequest(int16_t type, uint8_t* buffer, uint32_t length, uint32_t& answerLength,
                         TAccountList& accounts, IMailService* mailService) {
  answerLength = 0;
  // A length above the buffer's capacity is refused before anything is read.
  if (length > kPipeMaxPayload) return false;
  // Types outside 1 to kPipeCheckAccountValid get their payload back unchanged. For example, type
  // 0 with 10 bytes is answered with the same 10 bytes.
  if (type <= 0 || type > kPipeCheckAccountValid) {
    answerLength = length;  // echoed as received
    return true;
  }
  TPipePayloadReader reader(buffer, length);
  std::string address;
  // Every handled type begins with the account address.
  if (!reader.GetString(address)) return false;
  LogInfo("mail addr: " + Printable(address));
  std::string password;
  // The password is looked up for every handled type, because the account check answers whether
  // one exists.
  bool hasPassword = FindPassword(accounts, address, password);
  if (!hasPassword) LogWarn("No Password..");

  bool queued = false;
  // For the account check neither reader runs, so its payload may hold only the address.
  if (type == kPipeRecallMail && !ReadRecall(reader, address, password, mailService, queued)) return false;
  if (type == kPipeReportMail && !ReadReport(reader, address, password, mailService, queued)) return false;
  // A request with bytes left over gets no answer, even when it was queued.
  if (!reader.AtEnd()) return false;
  if (type == kPipeCheckAccountValid) {
    // Overwrites the first payload byte with the one-byte answer: 1 when a non-empty password is
    // known, else 0. Recall and report answer with an empty payload.
    buffer[0] = hasPassword ? 1 : 0;
    answerLength = 1;
  }
  return true;
}

TOutlookAddinPipeServer::TOutlookAddinPipeServer(TRefPtr<IMailService> mailService, TAccountList& accounts,
                                                 std::string socketPath)
    : mailService_(std::move(mailService)), accounts_(accounts), socketPath_(std::move(socketPath)) {}

TOutlookAddinPipeServer::~TOutlookAddinPipeServer() { Stop(); }

bool TOutlookAddinPipeServer::Start() {
  // A second Start while the thread exists returns false without changing any state.
  if (thread_.joinable()) return false;
  // The default path is resolved once; a later restart reuses it.
  if (socketPath_.empty()) socketPath_ = GetAddinPipePath();
  int fds[2];
  // The wake pipe is non-blocking so Stop's write cannot block, and close-on-exec so child
  // processes do not inherit it.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    SystemError("CreateEvent", errno);
    return false;
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  stop_ = false;
  // Set before the thread starts so IsServing is not false in the gap before Run begins; Run
  // clears it when it gives up or ends.
  serving_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception& e) {
    LogError(std::string("StartPipeServer: ") + e.what());
    serving_ = false;
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    return false;
  }
  return true;
}

bool TOutlookAddinPipeServer::Stop() {
  if (!thread_.joinable()) return true;
  // The flag is set before the wake byte is written, so the woken thread sees it as soon as poll
  // returns.
  stop_ = true;
  char one = 1;
  (void)!::write(wakeWrite_, &one, 1);
  // Joined before the pipe is closed, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
  return true;
}

bool TOutlookAddinPipeServer::AcquireLock(int& errorCode) {
  std::string lockPath = socketPath_ + ".lock";
  // O_NOFOLLOW refuses a lock path that is a symbolic link; a newly created file gets mode 0600.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    errorCode = errno;
    return false;
  }
  // A non-blocking exclusive lock, so a second server on the same path fails at once instead of
  // waiting. The lock lasts while lockFd_ stays open.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // Another server of this user holds the socket.
    errorCode = errno == EWOULDBLOCK ? EADDRINUSE : errno;
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  return true;
}

bool TOutlookAddinPipeServer::OpenListener(int& errorCode) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, so a path exactly its size is refused.
  if (socketPath_.size() >= sizeof address.sun_path) {
    errorCode = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) == 0) {
    // Only a socket of ours (left by this server or a crashed one) is replaced.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      errorCode = EEXIST;
      return false;
    }
    ::unlink(socketPath_.c_str());
  }
  // A non-blocking listener, so accept4 after poll cannot hang if the client has already gone.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  // The socket file takes this mode at bind, so it is never open to others.
  ::fchmod(fd, 0600);
  // chmod after bind puts 0600 on the socket file itself. Any failure closes the socket and
  // reports errno.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    errorCode = errno;
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  return true;
}

void TOutlookAddinPipeServer::CloseListener() {
  if (listenFd_ < 0) return;
  ::close(listenFd_);
  listenFd_ = -1;
}

void TOutlookAddinPipeServer::Run() {
  LogThreadName("PipeServer");
  int code = 0;
  // The lock is taken before the socket file is touched, so a second server never unlinks the
  // socket of one that is running.
  if (!AcquireLock(code) || !OpenListener(code)) {
    SystemError("CreateNamedPipe", code);
    // AcquireLock closes the file on its own failure; this covers OpenListener failing after the
    // lock was taken.
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    serving_ = false;
    return;
  }
  while (!stop_) {
    // The listener is closed while a client is served, so that another
    // client's connect fails at once, like a busy single-instance pipe.
    if (listenFd_ < 0 && !OpenListener(code)) {
      SystemError("ConnectNamedPipe", code);
      break;
    }
    pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // The short slice, together with the wake pipe, means the stop flag is checked at least every
    // kPipeConnectSliceMs.
    int ready = ::poll(waits, 2, kPipeConnectSliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      SystemError("ConnectNamedPipe", errno);
      break;
    }
    // A timeout, a stop, or a wake byte without a pending connection all go back to the loop test.
    if (ready == 0 || stop_ || !(waits[0].revents & POLLIN)) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      // These errors mean the pending connection vanished or the call was interrupted, so the loop
      // waits again instead of ending the server.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
      SystemError("ConnectNamedPipe", errno);
      break;
    }
    // From here until ServeClient or the loop top reopens the listener, new connects are refused.
    CloseListener();
    // The client socket is closed after the answer or after any failure; closing is the only
    // end-of-answer signal.
    if (PeerAllowed(client)) ServeClient(client);
    ::close(client);
  }
  // The socket file is removed while the lock is still held, and the lock is released last.
  CloseListener();
  ::unlink(socketPath_.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
  serving_ = false;
}

bool TOutlookAddinPipeServer::PeerAllowed(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the uid and pid of the process that connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    SystemError("GetPeerCredentials", errno);
    return false;
  }
  // Only a peer with the server's effective uid is served.
  if (peer.uid == ::geteuid()) return true;
  LogWarn(Format("client of another user refused: uid %u, pid %d", static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid)));
  return false;
}

bool TOutlookAddinPipeServer::ReadExact(int fd, uint8_t* data, size_t size, int64_t deadlineMs) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    // Zero means the client closed the connection before sending every byte.
    if (n == 0) {
      LogWarn("readSize = 0");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SystemError("ReadFile", errno);
      return false;
    }
    // The deadline covers the whole request, so several slow reads together cannot exceed
    // kPipeRequestBudgetMs. For example, with 150 ms left the next poll waits 150 ms instead of
    // kPipeReadTimeoutMs.
    int64_t left = deadlineMs - NowMs();
    if (left <= 0) {
      LogWarn(Format("ReadFile: request not complete within %d ms", kPipeRequestBudgetMs));
      return false;
    }
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int ready = ::poll(waits, 2, static_cast<int>(std::min<int64_t>(left, kPipeReadTimeoutMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      SystemError("ReadFile", errno);
      return false;
    }
    // Checked after poll, so a Stop during a read ends the request even if data also arrived.
    if (stop_) return false;
    // One quiet period of kPipeReadTimeoutMs ends the request, even when budget remains.
    if (ready == 0) {
      LogWarn(Format("ReadFile: no data within %d ms", kPipeReadTimeoutMs));
      return false;
    }
  }
  return true;
}

bool TOutlookAddinPipeServer::WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t target = size;
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would end
    // the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      // Waits up to kPipeReadTimeoutMs for room each time the socket buffer is full; a timeout or
      // poll error ends the write.
      if (::poll(&wait, 1, kPipeReadTimeoutMs) > 0) continue;
      // Logged only when part of the data had already gone out.
      if (size != target) LogWarn("writeSize != targetSize");
      SystemError("WriteFile", ETIMEDOUT);
      return false;
    }
    if (size != target) LogWarn("writeSize != targetSize");
    SystemError("WriteFile", errno);
    return false;
  }
  return true;
}

void TOutlookAddinPipeServer::ServeClient(int fd) {
  // Counted before anything is read, so a client that sends nothing still counts.
  clientsServed_.fetch_add(1);
  // One deadline covers both header fields and the payload.
  int64_t deadline = NowMs() + kPipeRequestBudgetMs;
  uint8_t header[kPipeHeaderSize];
  if (!ReadExact(fd, header, 2, deadline) || !ReadExact(fd, header + 2, 4, deadline)) return;
  int16_t type = 0;
  uint32_t length = 0;
  DecodePipeHeader(header, type, length);
  // Checked before the read, so the payload always fits in buffer_.
  if (length > kPipeMaxPayload) {
    LogWarn("size is too big");
    return;
  }
  if (!ReadExact(fd, buffer_, length, deadline)) return;
  uint32_t answerLength = 0;
  // Exceptions from parsing or queuing are logged and end this request without an answer, rather
  // than ending the server thread.
  try {
    if (!ProcessAddinRequest(type, buffer_, length, answerLength, accounts_, mailService_.get())) return;
  } catch (const std::exception& e) {
    LogError(std::string("PipeServer: request failed: ") + e.what());
    return;
  }
  // Listen again before answering: a client that asks right after this
  // answer then finds the server ready instead of refused.
  int code = 0;
  // If reopening fails here, the top of Run's loop tries again and stops the server if that also
  // fails.
  if (listenFd_ < 0 && !stop_) OpenListener(code);
  // The answer's type is derived from the request type, and its length is the one
  // ProcessAddinRequest set; an echo reuses the received bytes in place.
  EncodePipeHeader(PipeAnswerType(type), answerLength, header);
  if (!WriteAll(fd, header, sizeof header)) return;
  // The payload is sent only if the whole header went out.
  WriteAll(fd, buffer_, answerLength);
}

namespace {

std::mutex serverLock;
// The tray program's single server; serverLock serialises starting and stopping it.
std::unique_ptr<TOutlookAddinPipeServer> server;

}  // namespace

bool StartPipeServer() {
  std::lock_guard<std::mutex> guard(serverLock);
  if (server) return false;
  // The mail service is created first, so the server holds a reference to it from the start.
  InitMailService();
  server = std::make_unique<TOutlookAddinPipeServer>(GetMailService(), GetAccountList());
  if (server->Start()) return true;
  // A failed start undoes both steps, leaving nothing to stop.
  server.reset();
  DoneMailService();
  return false;
}

bool StopPipeServer() {
  std::lock_guard<std::mutex> guard(serverLock);
  if (server) {
    server->Stop();
    server.reset();
  }
  // Called even when no server exists, so a failed or repeated stop still clears the service
  // instance.
  DoneMailService();
  return true;
}
