// The tray program's side of contact sync: the account object a sync is
// built with, one thread per account sync, and the list of running threads
// that the account timer reaps and shut-down waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContactSync.h"
#include "SettingTypes.h"

class TStorageManager;

// Told on the sync thread when a sync ended: the account, the number of
// server changes applied, whether both books synced, and the rest of the
// sync's report (why it failed, whether a book was downloaded anew).
using TSyncFinishedHandler =
    std::function<void(const std::string& account, int changeCount, bool success, const TSyncRunInfo& info)>;

// Told on the sync thread while a sync runs: the account, which book is
// downloading and how many of its items have arrived so far.
using TSyncProgressHandler = std::function<void(const std::string& account, bool company, int itemsSoFar)>;

// A new account object for `name`: the service's ActiveSync host, the
// password, TLS on and, with a store, the account's device id and the proxy
// of the network setting (the system's proxy, or a custom HTTP proxy; never
// SOCKS). Null when the library's classes cannot be created.
TRefPtr<IASAccountInfo> BuildSyncAccount(const std::string& name, const std::string& password,
                                         const std::string& activeSyncHost, TStorageManager* store);

// One account's sync on a thread of its own; started at construction.
class TContactSyncThread {
 public:
  TContactSyncThread(TRefPtr<IASAccountInfo> account, TSyncFinishedHandler onFinished,
                     TAccountRejectedHandler onRejected, TSyncProgressHandler onProgress = {});
  // Joins the thread (waits for the sync to end).
  ~TContactSyncThread();
  TContactSyncThread(const TContactSyncThread&) = delete;
  TContactSyncThread& operator=(const TContactSyncThread&) = delete;

  bool Finished() const { return finished_.load(); }
  const std::string& AccountName() const { return accountName_; }
  // Asks the sync to end soon (the program is closing); does not wait.
  void RequestStop() { stop_.Stop(); }

 private:
  void Run();

  TRefPtr<IASAccountInfo> account_;
  std::string accountName_;
  TSyncStop stop_;
  TSyncFinishedHandler onFinished_;
  TAccountRejectedHandler onRejected_;
  TSyncProgressHandler onProgress_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The threads started and not yet reaped, under a lock.
class TContactSyncThreadList {
 public:
  TContactSyncThreadList() = default;
  ~TContactSyncThreadList();
  TContactSyncThreadList(const TContactSyncThreadList&) = delete;
  TContactSyncThreadList& operator=(const TContactSyncThreadList&) = delete;

  void Add(std::unique_ptr<TContactSyncThread> thread);
  // Frees every thread that has finished or finishes within `timeout`
  // (negative: waits for all). `pump` runs between checks, so a thread that
  // waits for the main thread is served while the main thread waits here.
  void WaitSyncThreads(std::chrono::milliseconds timeout, const std::function<void()>& pump = {});
  size_t Count();
  // True while a listed thread syncs `account` (compared ignoring case).
  bool IsRunning(const std::string& account);
  // Asks every listed sync to end soon; does not wait.
  void StopAll();

 private:
  size_t ReapFinished();

  std::mutex lock_;
  std::vector<std::unique_ptr<TContactSyncThread>> threads_;
};
