// Shared by the tests of the recall and report commands: the add-in's log
// kept in one place for the whole test program, and a time zone set for a
// scope.
#pragma once

#include <optional>
#include <string>

// The add-in's log file of this test program (opened before the first test,
// in a scratch folder of its own, so per-test folders do not move it).
const std::string& AddInLogPath();
// Its size now, and what was written after `offset`.
size_t AddInLogSize();
std::string AddInLogSince(size_t offset);

// TZ set for the object's life (tzset each way).
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* zone);
  ~TScopedTimeZone();
  TScopedTimeZone(const TScopedTimeZone&) = delete;
  TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};
