/*
 * Test-side helpers for driving a pipe server over a Unix stream socket: a mail service that keeps
 * each report or recall request under a mutex instead of running it, builders for raw payloads and
 * framed messages, and blocking client helpers. Exchange chains the client helpers. It retries
 * ConnectTo until the server accepts, writes every byte with SendBytes, then gathers the reply
 * with ReadUntilClosed until the peer closes or the timeout ends. TLogCapture points the process
 * log at a given file for its lifetime and reads that file back on demand.
 */
#include "PipeTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AddinPipeProtocol.h"
#include "LogFile.h"
#include "support/TestSupport.h"

namespace pipetest {

bool TRecordingMailService::ReportMails(const std::string& account, const std::string& password,
                                        std::unique_ptr<TMailReportInfoList> list) {
  std::lock_guard<std::mutex> guard(lock_);
  // A request is refused when the flag is set, or when the limit is non-negative and already
  // reached. For example, after AcceptAtMost(1) the first request is kept and the second returns
  // false, leaving the list unchanged.
  if (refuse || (acceptAtMost_ >= 0 && requests_.size() >= static_cast<size_t>(acceptAtMost_))) return false;
  TQueuedRequest r;
  r.account = account;
  r.password = password;
  // The unique_ptr moves into the record's shared_ptr field, so every copy handed out by Requests
  // shares one list.
  r.reports = std::move(list);
  requests_.push_back(std::move(r));
  return true;
}

bool TRecordingMailService::RecallMails(const std::string& account, const std::string& password,
                                        std::unique_ptr<TMailRecallInfoList> list) {
  std::lock_guard<std::mutex> guard(lock_);
  if (refuse || (acceptAtMost_ >= 0 && requests_.size() >= static_cast<size_t>(acceptAtMost_))) return false;
  TQueuedRequest r;
  // The recall flag marks which list field is filled; reports stays empty here, and recalls stays
  // empty in ReportMails.
  r.recall = true;
  r.account = account;
  r.password = password;
  r.recalls = std::move(list);
  requests_.push_back(std::move(r));
  return true;
}

std::vector<TQueuedRequest> TRecordingMailService::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy taken under the lock, so a test can inspect it while server threads keep adding
  // requests.
  return requests_;
}

size_t TRecordingMailService::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.size();
}

// Appends one zero byte as a terminator, so "ab" becomes three bytes.
std::string Str(const std::string& text) { return text + std::string(1, '\0'); }

std::string Int32(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  std::string out(4, '\0');
  // Writes little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 gives bytes 04 03 02 01.
  // Negative values go through their unsigned form, so -1 gives four 0xFF bytes.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string FrameWithLength(int16_t type, uint32_t declaredLength, const std::string& payload) {
  uint8_t header[kPipeHeaderSize];
  // The declared length may differ from the payload size, which lets a test send a frame whose
  // header disagrees with its body.
  EncodePipeHeader(type, declaredLength, header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

std::string Frame(int16_t type, const std::string& payload) {
  return FrameWithLength(type, static_cast<uint32_t>(payload.size()), payload);
}

int ConnectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most size-1 bytes into the zero-initialised address, so the last byte stays a
  // terminator and a longer path is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close and restored after it, because close may overwrite it and
    // callers read the connect error.
    int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

bool SendBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would end the test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // Zero or an error stops with false; a partial write just advances done and loops for the
    // rest.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed every round, so the total wait stays within timeout however
    // many chunks arrive.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error ends the read and returns whatever has arrived so far.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // recv gives 0 when the server closes, which is the normal end, and a negative value on error;
    // both stop the loop.
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

std::string Exchange(const std::string& path, const std::string& bytes) {
  // The server reopens its socket between clients; wait until it listens again.
  int fd = -1;
  // Each attempt stores its descriptor in fd, so if WaitFor gives up after five seconds, fd still
  // holds the last -1.
  WaitFor([&] { return (fd = ConnectTo(path)) >= 0; }, std::chrono::seconds(5));
  if (fd < 0) return "(connect failed)";
  // The send result is ignored; a failed send shows up as an empty or short answer.
  SendBytes(fd, bytes);
  std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  return answer;
}

// Opening here and closing in the destructor ties the log redirection to the object's scope.
TLogCapture::TLogCapture(const std::string& fileName) : fileName_(fileName) { OpenLogAt(fileName_); }

TLogCapture::~TLogCapture() { CloseLog(); }

// Reads the whole file on each call, so Text and Contains see everything logged up to that moment.
std::string TLogCapture::Text() const { return ReadFileText(fileName_); }

}  // namespace pipetest
