// Keeps every request the simulator answers as one text file under
// DIR/requests/, so tests can read back what a client sent. Passwords never
// reach the files.
#pragma once

#include <atomic>
#include <string>

#include "SimHttpServer.h"

namespace sim {

struct TRecordedRequest {
  std::string command;   // "FolderSync", "Sync", ...
  std::string user;      // the user name of the Basic credentials
  std::string deviceId;
  std::string deviceType;
  int answerStatus = 0;  // HTTP status answered; 0 when none was sent
  std::string bodyText;  // the decoded body (XML), or a note when it was not decodable
};

// The header block as recorded: every header, the Authorization value
// replaced by its scheme and "(credentials removed)".
std::string RedactedHeaders(const THttpRequest& request);

class TRequestRecorder {
 public:
  // `folder` is created when missing.
  explicit TRequestRecorder(const std::string& folder);
  TRequestRecorder(const TRequestRecorder&) = delete;
  TRequestRecorder& operator=(const TRequestRecorder&) = delete;

  // Writes "<number>-<command>.txt" (numbers count up from 000001, so file
  // names sort in arrival order); the file appears whole (written aside,
  // then renamed). Safe from any thread; failures only log.
  void Record(const THttpRequest& request, const TRecordedRequest& facts);

 private:
  std::string folder_;
  std::atomic<int> sequence_{0};
};

}  // namespace sim
