// The tray program's settings store over "Tavrin.ini".
//
// Every operation takes the store's lock, reads the file whole, works on the
// in-memory document and writes it back whole when anything changed (a new
// file, a changed key), so keys written by other parts of the program and by
// other processes survive. The lock is recursive within the process and is
// also held between processes of the same user (flock on "<file>.lock"), so
// two programs adding statistics at once lose no update.
//
// One instance lives for the whole run of the tray program; creating it
// loads every setting and writes them all back, so the file always lists
// every key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IniFile.h"
#include "ServiceSettings.h"
#include "SettingTypes.h"

// Date-times of the store. The epoch (a default-constructed value) means
// "never".
using TSettingTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DD HH:MM:SS" in local time; "0" for never.
std::string FormatSettingTime(TSettingTime t);
// Reads what FormatSettingTime writes; false for anything else.
bool ParseSettingTime(const std::string& text, TSettingTime& t);

constexpr const char* kDefaultMailPrograms = "outlook.exe;outlook;thunderbird;evolution;kmail;claws-mail;geary";

class TStorageManager {
 public:
  // Opens the store on `iniFileName` (normally GetIniFileName()): creates
  // the lock file beside it, LoadSettings, SaveSettings.
  explicit TStorageManager(const std::string& iniFileName);
  // Writes every setting back.
  ~TStorageManager();
  TStorageManager(const TStorageManager&) = delete;
  TStorageManager& operator=(const TStorageManager&) = delete;

  const std::string& GetFileName() const { return fileName_; }

  // Reads every setting over the built-in defaults (statistics zeroed first,
  // contact count 0) and hands the consumer domain and scrambling key to the
  // account list and the scrambler.
  void LoadSettings();
  // Adds to the file every key of both server sections, the proxy, AutoRun,
  // both statistics sections, "UpdateCount", the last update check and
  // "Service" that it lacks. Keys the file holds are left as they are: the
  // store writes its own changes when they are made, and another writer's
  // changes made while it runs survive its end.
  void SaveSettings();

  // kProtocolEsmtp or kProtocolPop3; any other index is treated as POP3.
  TProxyServerSetting GetServerSetting(int protocol);
  TTrafficCounters GetStatistics(int protocol);
  // Adds one finished connection's counters to the stored totals (re-read
  // from the file first, so other processes' additions are kept), writes the
  // section, then calls OnChange outside the lock.
  void AddStatistics(int protocol, const TTrafficCounters& counters);
  // ESMTP: (1 - ToServer / FromClient) * 100; POP3: (1 - FromServer / ToClient)
  // * 100; 0 when the divisor is 0; never below 0.
  double GetSpeedUpPercent(int protocol);
  double GetTotalSpeedUpPercent();

  TNetProxySetting GetNetProxySetting();
  void SetNetProxySetting(const TNetProxySetting& setting);
  bool GetAutoRunSetting();
  void SetAutoRunSetting(bool autoRun);
  // The mail programs whose process counts as "Outlook is running": "Other"
  // "MailPrograms", program names joined by ";".
  std::string GetMailPrograms();
  int GetContactCount();
  // Stores the count shown in the tray tip, then calls OnChange.
  void SetContactCount(int count);
  TSettingTime GetLastUpdateCheck();
  void SetLastUpdateCheck(TSettingTime t);
  // "LastUpdate"/"HighestVersion": the highest program version that ran
  // with this file; offers of older ones are refused. NoteVersionSeen keeps
  // the higher of the stored and the given version.
  std::string GetHighestVersionSeen();
  void NoteVersionSeen(const std::string& version);

  // The account's ActiveSync device id; generated (MD5 of the name and the
  // current date-time, 32 upper-case hex digits) and stored on first use.
  std::string GetDeviceId(const std::string& account);
  std::string GetAccountPassword(const std::string& account);
  // Stored scrambled; an empty password as an empty value.
  void SetAccountPassword(const std::string& account, const std::string& password);
  // The accounts that have a stored (non-empty) password, in file order.
  std::vector<std::string> GetAccountsWithPassword();
  std::string GetWarnedPassword(const std::string& account);
  void SetWarnedPassword(const std::string& account, const std::string& password);
  // Account names awaiting the wrong-password warning, joined by ";".
  std::string GetPendingWarnings();
  void SetPendingWarnings(const std::string& names);
  TSettingTime GetLastReportTime();
  void SetLastReportTime(TSettingTime t);
  std::string GetUid();
  void SetUid(const std::string& uid);
  // Section "DataCollect": whether the daily usage report is sent at all
  // ("SendReport") and whether it names the mail accounts ("SendAccounts").
  // Both are on unless the file says "0"; a missing key is written as "1"
  // so that the file shows the switch.
  bool GetSendUsageReport();
  bool GetSendAccountNames();
  // The Other page's switch of the whole report.
  void SetSendUsageReport(bool send);
  // Section "FirstStart": whether the one-time notice `key` ("MailPrograms",
  // "UsageReport") has been shown.
  bool GetNoticeShown(const std::string& key);
  void SetNoticeShown(const std::string& key);

  // Section "CardDAV": "Enabled" (default 1) and "Port".
  TCardDavSetting GetCardDavSetting();
  void SetCardDavSetting(const TCardDavSetting& setting);

  TServiceSettings GetServiceSettings();
  void SetServiceSettings(const TServiceSettings& settings);

  // Called after contact-count and statistics updates, on the calling
  // thread, after the lock is released. Set it before other threads use the
  // store.
  void SetOnChange(std::function<void()> handler);

 private:
  class TFileLock;
  friend class TFileLock;

  void Lock();
  void Unlock();
  // Runs `work` on the freshly read document under the lock and writes the
  // document back when it changed (or the file was missing or refused).
  void WithDocument(const std::function<void(TIniFile&)>& work);
  void ReadAll(const TIniFile& ini);
  void WriteAll(TIniFile& ini);
  void WriteMissing(TIniFile& ini);
  void ReadServerSetting(const TIniFile& ini, int protocol);
  void ReadProxy(const TIniFile& ini);
  void ReadCardDav(const TIniFile& ini);
  void WriteProxy(TIniFile& ini);
  void ReadCounters(const TIniFile& ini, int protocol);
  void WriteCounters(TIniFile& ini, int protocol);
  std::string ReadScrambled(const std::string& section, const std::string& account);
  void WriteScrambled(const std::string& section, const std::string& account, const std::string& password);
  void NotifyChange();
  bool ReadDataCollectSwitch(const char* key);

  std::string fileName_;
  std::string lockFileName_;
  std::recursive_mutex mutex_;
  int lockDepth_ = 0;  // guarded by mutex_
  int lockFd_ = -1;    // guarded by mutex_

  TProxyServerSetting servers_[2];
  TNetProxySetting proxy_;
  bool autoRun_ = true;
  std::string mailPrograms_ = kDefaultMailPrograms;
  TTrafficCounters counters_[2];
  int contactCount_ = 0;
  TSettingTime lastUpdateCheck_{};
  TServiceSettings service_;
  TCardDavSetting cardDav_;

  std::mutex onChangeLock_;
  std::function<void()> onChange_;
};
