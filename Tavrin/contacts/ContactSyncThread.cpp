/*
 * Builds the account object a contact sync runs with, runs each sync on a thread of its own, and
 * keeps those threads in a list under a lock. A TContactSyncThread starts its thread in the
 * constructor. Run calls SyncContacts with the thread's TSyncStop, reports through the finish
 * handler, and sets the finished flag as its very last step. The list's ReapFinished moves
 * finished threads out under the lock and joins them outside it. WaitSyncThreads repeats that
 * every 10 ms until no thread is left or the deadline passes.
 */
#include "ContactSyncThread.h"

#include <malloc.h>
#include <strings.h>

#include "ComActivation.h"
#include "LogFile.h"
#include "StorageManager.h"

TRefPtr<IASAccountInfo> BuildSyncAccount(const std::string& name, const std::string& password,
                                         const std::string& activeSyncHost, TStorageManager* store) {
  TRefPtr<IASAccountInfo> account;
  if (Failed(CoCreate(CLSID_ASAccountInfo, account))) {
    LogError("StartContactSync: ASAccountInfo cannot be created");
    return {};
  }
  account->put_ServerUrl(activeSyncHost);
  account->put_Username(name);
  account->put_Password(password);
  account->put_UseSSL(1);
  if (!store) return account;
  account->put_DeviceId(store->GetDeviceId(name));
  TNetProxySetting proxy = store->GetNetProxySetting();
  bool system = proxy.SettingType == PROXY_SETTING_SYSTEM;
  bool customHttp = proxy.SettingType == PROXY_SETTING_CUSTOM && proxy.ProxyType == PROXY_HTTP;
  if (!system && !customHttp) return account;  // no proxy, or SOCKS: contact sync goes direct
  TRefPtr<IASProxyInfo> info;
  if (Failed(CoCreate(CLSID_ASProxyInfo, info))) {
    LogError("StartContactSync: ASProxyInfo cannot be created");
    // A proxy object that cannot be created leaves the account without a proxy; the sync still
    // runs and goes direct.
    return account;
  }
  // The system proxy sets only the auto flag; server, port and credentials are copied only for a
  // custom HTTP proxy.
  info->put_UseAutoProxy(system ? 1 : 0);
  if (customHttp) {
    info->put_Server(proxy.Server);
    info->put_Port(proxy.Port);
    info->put_Username(proxy.UserID);
    info->put_Password(proxy.Password);
  }
  account->put_Proxy(info.get());
  return account;
}

TContactSyncThread::TContactSyncThread(TRefPtr<IASAccountInfo> account, TSyncFinishedHandler onFinished,
                                       TAccountRejectedHandler onRejected, TSyncProgressHandler onProgress)
    : account_(std::move(account)),
      onFinished_(std::move(onFinished)),
      onRejected_(std::move(onRejected)),
      onProgress_(std::move(onProgress)) {
  if (account_) account_->get_Username(&accountName_);
  // Started in the body, so every member Run reads is already set when the thread begins.
  thread_ = std::thread([this] { Run(); });
}

TContactSyncThread::~TContactSyncThread() {
  // A thread still syncing makes this block until SyncContacts returns; RequestStop beforehand
  // shortens the wait.
  if (thread_.joinable()) thread_.join();
}

void TContactSyncThread::Run() {
  LogThreadName("ContactSync");
  int changeCount = 0;
  bool success = false;
  TSyncRunInfo info;
  info.stop = &stop_;
  if (onProgress_)
    info.progress = [this](bool company, int items) { onProgress_(accountName_, company, items); };
  try {
    success = SyncContacts(account_.get(), changeCount, onRejected_, &info);
  } catch (const std::exception& e) {
    LogError(std::string("ContactSync: ") + e.what());
    // The exception's text is used only when the sync had not already recorded a first reason.
    if (info.failure.empty()) info.failure = e.what();
  }
  // A false result always carries a reason, so the finish handler never sees an empty failure with
  // success false.
  if (!success && info.failure.empty()) info.failure = "failed";
  // What the sync's answers held goes back to the system before the thread
  // rests; a directory's first sync leaves tens of megabytes free otherwise.
  ::malloc_trim(0);
  // Runs before finished_ is set, so Finished() turns true only after the handler has returned.
  if (onFinished_) onFinished_(accountName_, changeCount, success, info);
  LogInfo("Thread: " + std::to_string(CurrentThreadId()) + " exits");
  // The account's objects belong to this thread's work; drop them here.
  account_.reset();
  finished_ = true;
}

TContactSyncThreadList::~TContactSyncThreadList() { WaitSyncThreads(std::chrono::milliseconds(-1)); }

bool TContactSyncThreadList::IsRunning(const std::string& account) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& thread : threads_)
    if (!thread->Finished() && ::strcasecmp(thread->AccountName().c_str(), account.c_str()) == 0) return true;
  return false;
}

void TContactSyncThreadList::StopAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& thread : threads_) thread->RequestStop();
}

void TContactSyncThreadList::Add(std::unique_ptr<TContactSyncThread> thread) {
  std::lock_guard<std::mutex> guard(lock_);
  threads_.push_back(std::move(thread));
}

size_t TContactSyncThreadList::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return threads_.size();
}

size_t TContactSyncThreadList::ReapFinished() {
  std::vector<std::unique_ptr<TContactSyncThread>> done;
  size_t left = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Walks from the back: with [A, B, C] and C finished, erase returns end, and the next
    // decrement reaches B.
    for (auto it = threads_.end(); it != threads_.begin();) {
      --it;
      if ((*it)->Finished()) {
        done.push_back(std::move(*it));
        it = threads_.erase(it);
      }
    }
    left = threads_.size();
  }
  // Joined outside the lock; a finished thread only has its last steps left.
  done.clear();
  return left;
}

void TContactSyncThreadList::WaitSyncThreads(std::chrono::milliseconds timeout, const std::function<void()>& pump) {
  // With a negative timeout the deadline is never checked and the loop ends only when every thread
  // is reaped; with 0 it reaps once and returns.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ReapFinished() > 0) {
    if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return;
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
