/*
 * Daily usage report: builds a JSON record with the version, a stored installation id and, when
 * enabled, the account names, and posts it over TLS to the service's web host. TDataCollectManager
 * runs a timer thread that calls DailyCheck after the first delay and then once per period.
 * DailyCheck starts the report on a separate thread so that the timer thread never waits on the
 * network. lock_ guards stopping_ and checksRun_, reportLock_ serialises starting and joining
 * report_, and a shared cancel signal lets Stop cut a running report short.
 */
#include "DataCollect.h"

#include <openssl/rand.h>
#include <time.h>

#include <cstdio>

#include "AccountThreadList.h"
#include "AppHelpers.h"
#include "CancelSignal.h"
#include "HTTPHeaders.h"
#include "LogFile.h"
#include "UpdateNet.h"

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string NewInstallationId() {
  unsigned char bytes[16];
  // Returns an empty id when OpenSSL cannot supply random bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, the RFC 4122
  // variant; the 16 bytes then print as 32 hex digits.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    id += buf;
  }
  return id;
}

std::string GetInstallationId(TStorageManager& store) {
  std::string uid = store.GetUid();
  if (!uid.empty()) return uid;
  uid = NewInstallationId();
  store.SetUid(uid);
  return uid;
}

std::string BuildUsageReport(const std::string& version, const std::string& uid,
                             const std::vector<std::string>& accounts) {
  std::string json = "{\"ProductName\":\"Tavrin\",\"Version\":" + JsonString(version) + ",\"UID\":" + JsonString(uid) +
                     ",\"Accounts\":[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"Account\":" + JsonString(accounts[i]) + "}";
  }
  return json + "]}";
}

bool SendUsageReport(const std::string& webHost, const TNetProxySetting& proxy, const std::string& report,
                     std::string* error) {
  TServerAddress server;
  server.useSSL = true;
  if (!ParseHostSetting(webHost, 443, server)) {
    SetError(error, "the web host \"" + webHost + "\" is not a host");
    return false;
  }
  THttpExchange answer;
  std::string why;
  TDeadlineScope deadline{std::chrono::milliseconds(kUsageReportDeadlineMs)};
  if (!SendPlainRequest(server, ReportProxyFor(proxy, server), hmPost, kUsageReportTarget, report, 64 * 1024, 30000,
                        answer, why)) {
    SetError(error, why);
    return false;
  }
  return true;
}

bool IsOtherDay(TSettingTime a, TSettingTime b) {
  auto day = [](TSettingTime t) {
    time_t seconds = std::chrono::system_clock::to_time_t(t);
    struct tm local {};
    localtime_r(&seconds, &local);
    // The key is year*10000 + month*100 + day in local time, so two instants compare equal exactly
    // when they share a local calendar day, whatever their hours.
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  };
  return day(a) != day(b);
}

void SendProgramUsageReport(TStorageManager& store) {
  if (!store.GetSendUsageReport()) {
    LogInfo("DataCollect: the usage report is switched off");
    return;
  }
  std::vector<std::string> names;
  if (store.GetSendAccountNames()) {
    // Names are collected only when that setting is on; otherwise the report carries an empty
    // Accounts array.
    for (const TAccount& account : GetAccountList().Snapshot()) names.push_back(account.Name);
    if (names.empty()) LogInfo("DataCollect, GetAccounts, count is 0.");
  }
  std::string report = BuildUsageReport(GetAppVersion(), GetInstallationId(store), names);
  TServiceSettings service = store.GetServiceSettings();
  std::string error;
  if (!SendUsageReport(service.WebHost, store.GetNetProxySetting(), report, &error))
    LogError("DataCollect: SendRequest fail (" + error + ")");
}

TDataCollectManager::TDataCollectManager(TStorageManager& store, TClock clock, TReporter reporter)
    : store_(store), clock_(std::move(clock)), reporter_(std::move(reporter)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (!reporter_) reporter_ = [this] { SendProgramUsageReport(store_); };
}

TDataCollectManager::~TDataCollectManager() { Stop(); }

void TDataCollectManager::Start(TTiming timing) {
  // A second Start while the timer runs is ignored. After Stop, stopping_ stays set, so a new loop
  // would return at its first wait.
  if (timer_.joinable()) return;
  timer_ = std::thread([this, timing] { TimerLoop(timing); });
}

void TDataCollectManager::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  // The report first: nothing below may wait for one that hangs.
  cancel_->Cancel();
  wake_.notify_all();
  // Once the timer thread is joined, no DailyCheck from it can start another report, and
  // WaitReport joins the last one.
  if (timer_.joinable()) timer_.join();
  WaitReport();
}

void TDataCollectManager::TimerLoop(TTiming timing) {
  LogThreadName("DataCollect");
  std::chrono::milliseconds wait = timing.firstCheck;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // wait_for with a predicate returns true only when stopping_ is set. A timeout falls through
      // to the check, and every wait after the first uses the period.
      if (wake_.wait_for(guard, wait, [this] { return stopping_; })) return;
    }
    DailyCheck();
    wait = timing.period;
  }
}

bool TDataCollectManager::DailyCheck() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++checksRun_;
  }
  // Nothing leaves before the user has been told that a report is sent
  // and where to switch it off.
  if (!store_.GetNoticeShown(kUsageReportNotice)) {
    LogInfo("DataCollect: waiting until the usage report notice has been shown");
    return false;
  }
  TSettingTime now = clock_();
  if (!IsOtherDay(now, store_.GetLastReportTime())) return false;
  // Held across the stop test and the thread start, so Stop's WaitReport cannot join before a
  // report started here is stored in report_.
  std::lock_guard<std::mutex> guard(reportLock_);
  {
    std::lock_guard<std::mutex> stopGuard(lock_);
    // A check that reaches this point after Stop has set stopping_ starts nothing.
    if (stopping_) return false;
  }
  // Never wait here for a report that still runs: the timer thread must
  // stay free for Stop.
  if (reportRunning_.load()) {
    LogWarn("DataCollect: the previous report still runs; this one waits for a later check");
    return false;
  }
  // Today counts as reported from now on, whatever becomes of the report.
  store_.SetLastReportTime(now);
  if (report_.joinable()) report_.join();  // has ended: reportRunning_ was cleared last
  reportRunning_ = true;
  report_ = std::thread([this] { RunReport(); });
  return true;
}

void TDataCollectManager::RunReport() {
  LogThreadName("DataCollect");
  TCancelScope scope(cancel_);
  try {
    // cancel_ in scope lets Stop end the reporter's waits. Exceptions are logged here and do not
    // escape the thread.
    reporter_();
  } catch (const std::exception& e) {
    LogError(std::string("DataCollect: ") + e.what());
  }
  // Cleared as the very last step, so DailyCheck may join report_ as soon as it sees false.
  reportRunning_ = false;
}

void TDataCollectManager::WaitReport() {
  std::lock_guard<std::mutex> guard(reportLock_);
  if (report_.joinable()) report_.join();
}

int TDataCollectManager::ChecksRun() const {
  std::lock_guard<std::mutex> guard(lock_);
  return checksRun_;
}
