// Helpers of the add-in services tests: a mail service that records what it
// is given, raw socket clients for hand-made frames, frame builders and a
// private log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MailService.h"

namespace pipetest {

struct TQueuedRequest {
  bool recall = false;
  std::string account;
  std::string password;
  std::shared_ptr<TMailRecallInfoList> recalls;
  std::shared_ptr<TMailReportInfoList> reports;
};

// Keeps every request instead of running it.
class TRecordingMailService : public TInterfaced<IMailService> {
 public:
  bool ReportMails(const std::string& account, const std::string& password,
                   std::unique_ptr<TMailReportInfoList> list) override;
  bool RecallMails(const std::string& account, const std::string& password,
                   std::unique_ptr<TMailRecallInfoList> list) override;
  std::vector<TQueuedRequest> Requests();
  size_t Count();

  bool refuse = false;  // answer false, as a service that cannot queue
  // From now on, requests after the first `count` kept are refused (-1: none).
  void AcceptAtMost(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    acceptAtMost_ = count;
  }

 private:
  std::mutex lock_;
  std::vector<TQueuedRequest> requests_;
  int acceptAtMost_ = -1;
};

// Payload and frame builders.
std::string Str(const std::string& text);  // text + 0 byte
std::string Int32(int32_t value);
std::string Frame(int16_t type, const std::string& payload);
std::string FrameWithLength(int16_t type, uint32_t declaredLength, const std::string& payload);

// A connected client socket to `path`; -1 when connect fails (errno kept).
int ConnectTo(const std::string& path);
bool SendBytes(int fd, const std::string& bytes);
// Everything the server sends until it closes the connection or `timeout` passes.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Sends `bytes` on a new connection and returns what came back before the close.
std::string Exchange(const std::string& path, const std::string& bytes);

// The process-wide log on a private file while the object lives.
class TLogCapture {
 public:
  explicit TLogCapture(const std::string& fileName);
  ~TLogCapture();
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  std::string fileName_;
};

}  // namespace pipetest
