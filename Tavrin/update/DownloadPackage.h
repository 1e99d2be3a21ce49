// The download of an update package: the signed manifest and then the
// installer it describes, fetched through the network stack, checked against
// the publisher's key and only then put in place as "UpdateAssistant.tmp"
// and "UpdateAssistant.tmp.sig" for the hand-over at the next start.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "CancelSignal.h"
#include "SettingTypes.h"
#include "UpdateNet.h"

// The downloaded package in the data folder, and the name it is run under.
constexpr const char* kUpdatePackageName = "UpdateAssistant.tmp";
constexpr const char* kUpdateInstallerName = "UpdateAssistant.exe";

// Installers are a few megabytes; the body is held in memory while it
// arrives, never more than its signed manifest announces.
constexpr int64_t kMaxPackageSize = 128LL * 1024 * 1024;
// Time bounds of a download: the manifest within a minute; the package
// within a minute plus its signed size at the slowest rate still taken for
// a working connection (a 10 MB installer: about 21 minutes).
constexpr int kManifestDeadlineMs = 60000;
constexpr int kPackageBaseDeadlineMs = 60000;
constexpr int64_t kMinPackageBytesPerSecond = 8 * 1024;
// Redirects a package download follows at most.
constexpr int kMaxDownloadRedirects = 5;

struct TDownloadSetting {
  TNetProxySetting proxy;
  std::string publicKeyPem;    // the publisher's key (PEM text); empty: nothing is downloaded
  std::string offeredVersion;  // the version the check offered; the manifest must name it
  std::string floorVersion;    // the manifest's version must be newer (running or highest seen)
  int timeoutMs = 30000;       // each network step
  int64_t maxPackageSize = kMaxPackageSize;
  int manifestDeadlineMs = kManifestDeadlineMs;
  int packageBaseDeadlineMs = kPackageBaseDeadlineMs;
  int64_t minBytesPerSecond = kMinPackageBytesPerSecond;
};

// Without a publisher key fails at once, fetching nothing. Otherwise fetches
// the manifest `url` + ".sig", checks its signature and that it names this
// product and the offered version newer than the floor, then fetches `url`
// (no more bytes than the manifest announces, within the time its size
// allows), checks size and SHA-256 and moves both into place as `target`
// and `target` + ".sig" (replacing older ones). The package is written as
// `target` + ".tmp" first. On any failure (no answer, a status other than
// 200, a cut or oversized body, a manifest or package that does not verify,
// `progress` answering false, a deadline passed) nothing is left behind, an
// older `target` included, and `error` says why. Blocks.
bool DownloadUpdatePackage(const std::string& url, const std::string& target, const TDownloadSetting& setting,
                           const TTransferProgress& progress, std::string& error);

// What the progress window polls: percent done, bytes so far and expected,
// and whether the download has ended. Written by the download thread.
class TDownloadFileObj {
 public:
  // position = received * 100 / expected, rounded, when expected is known.
  void OnProgress(int64_t received, int64_t expected);
  // The transfer starts (position 0) or has all its data (position 100, finish).
  void OnStarted();
  void OnAllData();

  int position() const { return position_.load(); }
  bool finish() const { return finish_.load(); }
  int64_t received() const { return received_.load(); }
  int64_t expected() const { return expected_.load(); }

 private:
  std::atomic<int> position_{0};
  std::atomic<bool> finish_{false};
  std::atomic<int64_t> received_{0};
  std::atomic<int64_t> expected_{-1};
};

// One package download on a thread of its own. Destroying it stops and
// waits for the thread.
class TDownloadFileThread {
 public:
  TDownloadFileThread(std::string url, std::string target, TDownloadSetting setting);
  ~TDownloadFileThread();
  TDownloadFileThread(const TDownloadFileThread&) = delete;
  TDownloadFileThread& operator=(const TDownloadFileThread&) = delete;

  void Start();
  // Asks the transfer to stop; every network wait of the thread ends at once.
  void Stop();
  void Wait();
  // The thread has ended (successfully or not).
  bool IsFinished() const { return finished_.load(); }
  // Valid once IsFinished: the package is in place and verified.
  bool Succeeded() const { return succeeded_.load(); }
  std::string GetErrorText();
  const TDownloadFileObj& Progress() const { return progress_; }

 private:
  void Run();

  std::string url_;
  std::string target_;
  TDownloadSetting setting_;
  TDownloadFileObj progress_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<TCancelSignal> cancel_ = TCancelSignal::Create();
  std::atomic<bool> finished_{false};
  std::atomic<bool> succeeded_{false};
  std::mutex errorLock_;
  std::string error_;  // guarded by errorLock_
  std::thread thread_;
};
