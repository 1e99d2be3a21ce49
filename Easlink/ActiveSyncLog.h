// Easlink's own log "ActiveSyncCOM.log" in the user's temporary folder. Every
// process that loads the library appends to the same file; an flock on the
// file keeps whole entries apart. The file is opened and closed per entry.
#pragma once

#include <string>

enum TASLogLevel { asLogInfo = 0, asLogWarning = 1, asLogError = 2 };

// Size past which the log is started afresh.
constexpr long kActiveSyncLogRestartSize = 5242880;

// Temporary folder + "ActiveSyncCOM.log".
std::string GetActiveSyncLogFileName();
// Appends one entry; failures lose the entry silently. Never throws.
void WriteActiveSyncLog(int level, const std::string& message);
// One entry as written: "YYYY-MM-DD hh:mm:ss <tid> [LEVEL]:\r\n<message>\r\n".
std::string FormatActiveSyncLogEntry(int level, const std::string& message, int threadId, int year, int month,
                                     int day, int hour, int minute, int second);
