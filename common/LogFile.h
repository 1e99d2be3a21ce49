// The tray program's diagnostic log "Tavrin.log" and the thread-safe string
// list. Every thread logs through the helpers below; they never throw and do
// nothing until OpenLog has run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Interface.h"

enum TLogLevel { LOG_INFO = 0, LOG_WARN = 1, LOG_ERROR = 2 };

class ILogFile : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{5D9B1D3D-5D01-4E6A-B75C-9F2689EEC7B7}");
  virtual std::string GetFileName() = 0;
  // Appends one stamped line; failures lose the line silently.
  virtual void Write(int level, const std::string& text) = 0;
};

// Size past which the log is started afresh.
constexpr int64_t kLogRestartSize = 5 * 1024 * 1024;

class TLogFile : public TInterfaced<ILogFile> {
 public:
  explicit TLogFile(const std::string& fileName);

  std::string GetFileName() override { return fileName_; }
  void Write(int level, const std::string& text) override;

 protected:
  ~TLogFile() override;

 private:
  void WriteBanner();
  void WriteRaw(const std::string& bytes);

  std::string fileName_;
  int fd_ = -1;
  int64_t size_ = 0;
  std::mutex lock_;
};

// One stamped line as the log writes it (without the line end); exposed so
// that the format can be checked without a file.
std::string FormatLogLine(int level, const std::string& text, int threadId, int year, int month, int day,
                          int hour, int minute, int second);

// The system id of the calling thread (gettid).
int CurrentThreadId();

// Opens the process-wide log on GetLogFileName().
void OpenLog();
// Opens the process-wide log on another file (tests and the simulator).
void OpenLogAt(const std::string& fileName);
// Drops the process-wide log (writes the closing blank lines).
void CloseLog();
TRefPtr<ILogFile> GetLog();

// Names the calling thread's lines and logs "I am <name>".
void LogThreadName(const std::string& name);
std::string GetLogThreadName();
void LogInfo(const std::string& message);
void LogWarn(const std::string& message);
// Adds " (GetLastError: <errno of this thread>)".
void LogError(const std::string& message);
// Logs the error when `condition` holds and returns it: `if (LogCheck(!obj, "Op: obj = nil")) return false;`
bool LogCheck(bool condition, const std::string& message);

// A string list with its own lock (the active-accounts list of the statistics window).
class IThreadStringList : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{A048956C-F43D-4385-BC84-1BA5112937CB}");
  // Adds unless already present; true when added.
  virtual bool Add(const std::string& s) = 0;
  // False (and `out` untouched) for an index out of range.
  virtual bool Get(int index, std::string& out) = 0;
  virtual int Count() = 0;
  // Removes every occurrence; returns how many.
  virtual int Remove(const std::string& s) = 0;
};

class TStringListImpl : public TInterfaced<IThreadStringList> {
 public:
  bool Add(const std::string& s) override;
  bool Get(int index, std::string& out) override;
  int Count() override;
  int Remove(const std::string& s) override;

 private:
  std::mutex lock_;
  std::vector<std::string> items_;
};
