// The daily usage report: once per calendar day the tray program posts the
// program version, its installation id and the names of the mail accounts
// it knows to the service's web host over TLS. The first check comes one
// minute after start, then one every hour (none sends before the user was
// told about the report); the day counts as reported as
// soon as the report starts. Settings can switch the account names, or the
// whole report, off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CancelSignal.h"
#include "SettingTypes.h"
#include "StorageManager.h"

constexpr const char* kUsageReportTarget = "/cgi-bin/spam_pass?rptype=4";
// The whole exchange of a report ends within this.
constexpr int kUsageReportDeadlineMs = 60000;
// The one-time notice (TStorageManager::GetNoticeShown) that tells the user
// about the report; no report is sent before it was shown.
constexpr const char* kUsageReportNotice = "UsageReport";

// 32 upper-case hexadecimal digits of a new random (version 4) GUID.
std::string NewInstallationId();
// The stored installation id; a new one is generated and stored when empty.
std::string GetInstallationId(TStorageManager& store);

// The report's JSON text: ProductName, Version, UID, Accounts (one
// {"Account": name} per account, in order), members in that order.
std::string BuildUsageReport(const std::string& version, const std::string& uid,
                             const std::vector<std::string>& accounts);

// Posts `report` to the web host (host setting, port 443 unless it names
// one) over TLS, within kUsageReportDeadlineMs (or the calling thread's
// earlier deadline). True when an answer came back; the answer is not
// examined.
bool SendUsageReport(const std::string& webHost, const TNetProxySetting& proxy, const std::string& report,
                     std::string* error = nullptr);

// True when `a` and `b` fall on different calendar days (local time).
bool IsOtherDay(TSettingTime a, TSettingTime b);

class TDataCollectManager {
 public:
  using TClock = std::function<TSettingTime()>;
  // Builds and sends one report; empty: the program's own (the account
  // list, the settings, SendUsageReport).
  using TReporter = std::function<void()>;

  struct TTiming {
    std::chrono::milliseconds firstCheck{60000};
    std::chrono::milliseconds period{3600000};
  };

  // `store` must outlive the manager. Nothing runs before Start.
  explicit TDataCollectManager(TStorageManager& store, TClock clock = {}, TReporter reporter = {});
  ~TDataCollectManager();
  TDataCollectManager(const TDataCollectManager&) = delete;
  TDataCollectManager& operator=(const TDataCollectManager&) = delete;

  // Starts the timer thread: first check after `timing.firstCheck`, then
  // one per `timing.period`.
  void Start(TTiming timing);
  // Cuts a running report short, stops the timer and waits for both:
  // returns at once even while a report hangs in the network.
  void Stop();

  // The daily check: once the usage report notice has been shown, when
  // today differs from the stored last report's day, stores now as the last
  // report time and starts a report. True when one was started. While the
  // previous report still runs, or once stopping, nothing starts (a later
  // check tries again).
  bool DailyCheck();
  // Waits for the report started last (tests, Stop).
  void WaitReport();
  int ChecksRun() const;

 private:
  void TimerLoop(TTiming timing);
  void RunReport();

  TStorageManager& store_;
  TClock clock_;
  TReporter reporter_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  int checksRun_ = 0;      // guarded by lock_
  std::thread timer_;
  std::thread report_;     // started and joined under reportLock_
  std::atomic<bool> reportRunning_{false};
  std::mutex reportLock_;
  std::shared_ptr<TCancelSignal> cancel_ = TCancelSignal::Create();  // ends a report's waits on Stop
};

// The report the program sends: the account list, the settings' switches.
void SendProgramUsageReport(TStorageManager& store);
