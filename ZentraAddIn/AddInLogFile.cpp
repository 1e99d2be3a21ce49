/*
 * Writes timestamped entries to one log file per process. AddInLog formats each line with the
 * local time and the kernel thread id. The function-local static TAddInLogFile opens the file for
 * appending at the first write, puts the banner first, then writes and flushes each line under its
 * mutex. Its destructor, at process end, writes blank lines and closes the file. If the name is
 * empty or fopen fails, the log is still marked opened, so later entries are dropped without a
 * retry.
 */
#include "AddInLogFile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "AddInPath.h"

namespace {

constexpr size_t kEntryBuffer = 10240;
const char* const kNoBuffer = "No ENOUGH BUFFER!!!!!";

const char* LevelTag(int level) {
  switch (level) {
    case alWarn: return "[WARN~]";
    case alError: return "[ERROR]";
    default: return "[INFO~]";
  }
}

// The open log; the end mark is written when the process ends.
class TAddInLogFile {
 public:
  ~TAddInLogFile() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return;
    std::fputs("\r\n\r\n\r\n", file_);
    std::fclose(file_);
    file_ = nullptr;
  }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!opened_) {
      opened_ = true;
      std::string name = GetAddInLogFileName();
      if (!name.empty()) file_ = std::fopen(name.c_str(), "ab");
      if (file_) std::fputs(AddInLogBanner().c_str(), file_);
    }
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

 private:
  std::mutex lock_;
  std::FILE* file_ = nullptr;
  bool opened_ = false;
};

TAddInLogFile& Log() {
  static TAddInLogFile log;
  return log;
}

}  // namespace

std::string GetAddInLogFileName() {
  std::string dir = GetAddInTempDir();
  return dir.empty() ? std::string() : dir + "Tavrin_OutlookAddin.log";
}

std::string AddInLogBanner() {
  const std::string stars = "(" + std::string(59, '*') + ")\r\n";
  return stars + "(********************* Tavrin *********************)\r\n" + stars;
}

std::string FormatAddInLogLine(int level, const std::string& text, int threadId, const std::tm& local) {
  char head[64];
  std::snprintf(head, sizeof head, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d <%.4d> %s: ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, threadId,
                LevelTag(level));
  std::string line = head + text + "\r\n";
  // The entry and its terminating zero must fit the buffer.
  if (line.size() >= kEntryBuffer) return kNoBuffer;
  return line;
}

void AddInLog(int level, const std::string& text) {
  try {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // SYS_gettid gives the kernel thread id, so entries written from different threads can be told
    // apart.
    Log().Write(FormatAddInLogLine(level, text, static_cast<int>(::syscall(SYS_gettid)), local));
  } catch (...) {
    // logging never raises
  }
}

void AddInLogFailure(const char* sourceFile, int line, int lastError) {
  std::string file = sourceFile ? sourceFile : "";
  // Strips folders at either separator, so "src/AddIn.cpp" or "src\AddIn.cpp" is logged as
  // "AddIn.cpp".
  size_t cut = file.find_last_of("/\\");
  if (cut != std::string::npos) file = file.substr(cut + 1);
  AddInLog(alError, file + "(" + std::to_string(line) + ")FAILED!! GetLastError: " + std::to_string(lastError));
}
