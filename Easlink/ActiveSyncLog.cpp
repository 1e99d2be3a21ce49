/*
 * Appends one timestamped entry to a log file shared by every writer. WriteActiveSyncLog formats
 * the entry with FormatActiveSyncLogEntry and opens the file in append mode. It then takes an
 * exclusive flock, restarts the file once it is past kActiveSyncLogRestartSize, writes, and closes
 * the file, which releases the lock.
 */
#include "ActiveSyncLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "LogFile.h"
#include "StringUtils.h"
#include "TavrinPath.h"

std::string GetActiveSyncLogFileName() { return GetTempDir() + "ActiveSyncCOM.log"; }

std::string FormatActiveSyncLogEntry(int level, const std::string& message, int threadId, int year, int month,
                                     int day, int hour, int minute, int second) {
  // Any level other than info or warning is tagged as an error.
  const char* tag = level == asLogInfo ? "[INFO]" : level == asLogWarning ? "[WARNING]" : "[ERROR]";
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d <%.4d> %s:\r\n", year, month, day, hour, minute, second, threadId,
                tag) +
         message + "\r\n";
}

void WriteActiveSyncLog(int level, const std::string& message) {
  try {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string entry = FormatActiveSyncLogEntry(level, message, CurrentThreadId(), local.tm_year + 1900,
                                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                                 local.tm_sec);
    int fd = ::open(GetActiveSyncLogFileName().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return;
      }
    }
    struct stat st {};
    // The size check and truncation happen under the lock, so only one writer restarts the file.
    if (::fstat(fd, &st) == 0 && st.st_size > kActiveSyncLogRestartSize) {
      if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
      }
    }
    size_t done = 0;
    while (done < entry.size()) {
      ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
      // A write interrupted by a signal is retried, and a partial write is continued. Any other
      // failure drops the rest of the entry.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);  // releases the lock
  } catch (...) {
    // Logging never raises.
  }
}
