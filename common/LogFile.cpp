/*
 * Keeps the process-wide diagnostic log. A TLogFile owns one file descriptor and appends stamped
 * lines under its own mutex. A global reference, guarded by a second mutex, lets OpenLog,
 * OpenLogAt and CloseLog replace the file while other threads keep logging through GetLog. The
 * file starts over once it passes kLogRestartSize, both at open and before later writes.
 */
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "StringUtils.h"
#include "TavrinPath.h"

namespace {

const char* const kBanner =
    "(***********************************************************)\r\n"
    "(********************* Tavrin *********************)\r\n"
    "(***********************************************************)\r\n";

// Any level other than warning or error is tagged as info.
const char* LevelTag(int level) {
  switch (level) {
    case LOG_WARN: return "[WARN~]";
    case LOG_ERROR: return "[ERROR]";
    default: return "[INFO~]";
  }
}

std::mutex& GlobalLogLock() {
  static std::mutex m;
  return m;
}

TRefPtr<ILogFile>& GlobalLog() {
  static TRefPtr<ILogFile> log;
  return log;
}

thread_local std::string tThreadTag;

// Holds its own reference for the write, so a CloseLog on another thread cannot free the file
// mid-line. With no log open the message is dropped.
void WriteTagged(int level, const std::string& message) {
  try {
    TRefPtr<ILogFile> log = GetLog();
    if (log) log->Write(level, tThreadTag + ">> " + message);
  } catch (...) {
    // Logging never raises.
  }
}

}  // namespace

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string FormatLogLine(int level, const std::string& text, int threadId, int year, int month, int day,
                          int hour, int minute, int second) {
  // Fields are zero-padded: thread 42 at level LOG_WARN and hour 9 gives "... 09:.. <0042>
  // [WARN~]: " followed by the text.
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d <%.4d> %s: ", year, month, day, hour, minute, second, threadId,
                LevelTag(level)) +
         text;
}

TLogFile::TLogFile(const std::string& fileName) : fileName_(fileName) {
  // The log folder may be reachable by others (TEMP set to a shared folder):
  // a symbolic link or a FIFO planted under the log's name is never followed
  // or waited on, and the log stays closed instead.
  fd_ = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Only a missing file is created, and O_EXCL refuses a name that appears in between. Any other
  // open failure leaves fd_ at -1 and every later write does nothing.
  if (fd_ < 0 && errno == ENOENT)
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    ::fcntl(fd_, F_SETFL, O_APPEND);
    if (st.st_size > kLogRestartSize) {
      if (::ftruncate(fd_, 0) == 0) size_ = 0;
    } else {
      size_ = st.st_size;
    }
  }
  // Runs even when the file could not be opened; WriteRaw then returns at once.
  WriteBanner();
}

TLogFile::~TLogFile() {
  std::lock_guard<std::mutex> guard(lock_);
  WriteRaw("\r\n\r\n\r\n");
  if (fd_ >= 0) ::close(fd_);
}

void TLogFile::WriteBanner() { WriteRaw(kBanner); }

// Short writes are resumed and EINTR is retried. size_ grows only when every byte went out, so a
// failed write leaves the count as it was.
void TLogFile::WriteRaw(const std::string& bytes) {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(bytes.size());
}

void TLogFile::Write(int level, const std::string& text) {
  // errno is restored at the end, so logging between a failing call and its errno check does not
  // change what the caller reads.
  int savedErrno = errno;
  try {
    time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    // The line is built before taking lock_, which keeps formatting out of the locked section.
    std::string line = FormatLogLine(level, text, CurrentThreadId(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                     t.tm_hour, t.tm_min, t.tm_sec) +
                       "\r\n";
    std::lock_guard<std::mutex> guard(lock_);
    // A long-running program would otherwise grow the file without end.
    if (fd_ >= 0 && size_ > kLogRestartSize && ::ftruncate(fd_, 0) == 0) {
      size_ = 0;
      WriteBanner();
    }
    WriteRaw(line);
  } catch (...) {
  }
  errno = savedErrno;
}

void OpenLog() {
  std::string fileName = GetLogFileName();
  if (fileName.empty()) return;
  OpenLogAt(fileName);
  std::string note = GetTempDirNote();
  if (!note.empty()) LogWarn(note);
}

void OpenLogAt(const std::string& fileName) {
  TRefPtr<ILogFile> log(new TLogFile(fileName));
  std::lock_guard<std::mutex> guard(GlobalLogLock());
  GlobalLog() = log;
}

void CloseLog() {
  // The old log is released after the global lock is dropped, so its closing writes never hold up
  // GetLog. A thread still holding a reference keeps the file open until it lets go.
  TRefPtr<ILogFile> old;
  {
    std::lock_guard<std::mutex> guard(GlobalLogLock());
    old.swap(GlobalLog());
  }
}

TRefPtr<ILogFile> GetLog() {
  std::lock_guard<std::mutex> guard(GlobalLogLock());
  return GlobalLog();
}

void LogThreadName(const std::string& name) {
  tThreadTag = name;
  LogInfo("I am " + name);
}

std::string GetLogThreadName() { return tThreadTag; }

void LogInfo(const std::string& message) { WriteTagged(LOG_INFO, message); }
void LogWarn(const std::string& message) { WriteTagged(LOG_WARN, message); }

void LogError(const std::string& message) {
  // errno is read before building the message, since allocating the string may change it.
  int code = errno;
  WriteTagged(LOG_ERROR, message + " (GetLastError: " + std::to_string(code) + ")");
  errno = code;
}

bool LogCheck(bool condition, const std::string& message) {
  if (condition) LogError(message);
  return condition;
}

bool TStringListImpl::Add(const std::string& s) {
  std::lock_guard<std::mutex> guard(lock_);
  // This is a linear search, so each Add costs time in proportion to the list length.
  if (std::find(items_.begin(), items_.end(), s) != items_.end()) return false;
  items_.push_back(s);
  return true;
}

bool TStringListImpl::Get(int index, std::string& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
  out = items_[static_cast<size_t>(index)];
  return true;
}

int TStringListImpl::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(items_.size());
}

int TStringListImpl::Remove(const std::string& s) {
  std::lock_guard<std::mutex> guard(lock_);
  // remove shifts the non-matching items forward; the distance to end() is the number of matches
  // erased.
  auto it = std::remove(items_.begin(), items_.end(), s);
  int n = static_cast<int>(items_.end() - it);
  items_.erase(it, items_.end());
  return n;
}
