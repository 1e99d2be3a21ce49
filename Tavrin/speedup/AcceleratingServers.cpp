// The pair of local speed-up servers.
#include "AcceleratingServers.h"

#include <cstdint>

#include "ActiveAccounts.h"
#include "JobThread.h"
#include "LogFile.h"
#include "MainThread.h"
#include "SocketErrors.h"
#include "StorageManager.h"
#include "ThreadSystem.h"

namespace {
// The object's address as decimal text, so the create and destroy log lines of one pair can be
// matched.
std::string ObjectNumber(const void* object) { return std::to_string(reinterpret_cast<uintptr_t>(object)); }

// Runs the pair's retry on the main thread, unless the pair is gone.
class TRetryJob : public TJobDesc {
 public:
  // Holds only a weak reference to the slot that points at the pair; Execute locks it, so a job
  // that runs after the destructor has reset self_ does nothing.
  explicit TRetryJob(std::weak_ptr<TAcceleratingServers*> servers) : servers_(std::move(servers)) {}
  void Execute() override {
    if (auto alive = servers_.lock()) run_(**alive);
  }
  std::function<void(TAcceleratingServers&)> run_;

 private:
  std::weak_ptr<TAcceleratingServers*> servers_;
};
}  // namespace

// self_ is declared before weakSelf_, so weakSelf_ copies a live slot; the timer thread starts
// last, after every field it reads is set.
TAcceleratingServers::TAcceleratingServers(TStorageManager* store)
    : store_(store), self_(std::make_shared<TAcceleratingServers*>(this)), weakSelf_(self_) {
  LogInfo("TAcceleratingServers.Create " + ObjectNumber(this));
  pop3_ = std::make_unique<TProxyServerThread>(kProtocolPop3, store);
  esmtp_ = std::make_unique<TProxyServerThread>(kProtocolEsmtp, store);
  for (TProxyServerThread* server : {pop3_.get(), esmtp_.get()})
    server->SetStatusHandler([this](int kind, int port, int error) { OnBindFailed(kind, port, error); });
  ForgetSettingTest();
  CreateActiveAccounts();
  timerThread_ = std::thread([this] { RetryTimerLoop(); });
}

TAcceleratingServers::~TAcceleratingServers() {
  // Reset first, so a retry already posted to the main thread finds the slot expired instead of
  // calling into a dying object.
  self_.reset();
  {
    std::lock_guard<std::mutex> lock(timerLock_);
    timerQuit_ = true;
    timerChanged_.notify_all();
  }
  // The timer thread is joined before anything else is torn down, so it cannot post a new retry
  // meanwhile.
  timerThread_.join();
  DropActiveAccounts();
  CancelSettingTest();
  // Both servers are asked to close before either is waited for, so they shut down side by side.
  esmtp_->AskClose();
  pop3_->AskClose();
  esmtp_->WaitCloseFinish();
  esmtp_.reset();
  pop3_->WaitCloseFinish();
  pop3_.reset();
  LogInfo("TAcceleratingServers.Destroy " + ObjectNumber(this));
}

void TAcceleratingServers::SetRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
  // nextPause_ is reset too, so the very next retry already uses the new first pause.
  firstPause_ = nextPause_ = first;
  longestPause_ = longest;
}

bool TAcceleratingServers::StartServers() {
  if (LogCheck(store_ == nullptr, "TAcceleratingServers.StartServers: store = nil")) return false;
  // Bumping the generation also drops a retry that is already posted but has not run yet.
  CancelRetry();
  told_ = false;
  nextPause_ = firstPause_;
  RunTest();
  return true;
}

void TAcceleratingServers::RunTest() {
  // Cleared while the test runs, so a retry that fires meanwhile tests again rather than only
  // rebinding.
  testPassed_ = false;
  TProxyServerSetting esmtp = store_->GetServerSetting(kProtocolEsmtp);
  TProxyServerSetting pop3 = store_->GetServerSetting(kProtocolPop3);
  StartSettingTest(esmtp, pop3, store_->GetNetProxySetting(),
                   [this](const TProxyServerSetting& e, const TProxyServerSetting& p, bool success,
                          const TNetProxySetting&, const TSettingTestFailure& failure) {
                     OnTestDone(e, p, success, failure);
                   });
}

void TAcceleratingServers::OnTestDone(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                                      bool success, const TSettingTestFailure& failure) {
  testPassed_ = success;
  // Kept, so that Bind and later retries reuse the tested settings without reading the store
  // again.
  esmtpSetting_ = esmtp;
  pop3Setting_ = pop3;
  // The local ports open whatever the upstream does: a mail program that
  // connects while the upstream is down gets the protocol's error reply
  // with the reason, where a closed port would only say "refused".
  Bind();
  if (!success) {
    if (OnStartFailed) OnStartFailed();
    TServersDownNotice notice;
    notice.Cause = TServersDownNotice::kTestFailed;
    notice.Failure = failure;
    Notify(notice);
    ScheduleRetry();
    return;
  }
  Settle();
}

void TAcceleratingServers::Retry() {
  // A failed test is repeated as a whole; after a passed one only the ports that are still closed
  // need another bind.
  if (!testPassed_) {
    RunTest();
    return;
  }
  Bind();
  Settle();
}

void TAcceleratingServers::Bind() {
  // Cleared so that a port failure left over from an earlier attempt is not reported again.
  bindFailed_ = false;
  // Only servers still without their port bind again (RestartServer acts in
  // state 1 only).
  esmtp_->RestartServer(esmtpSetting_);
  pop3_->RestartServer(pop3Setting_);
}

void TAcceleratingServers::Settle() {
  if (GetIsServersStarted()) {
    // Both listen: the outage is over, so the next one is told again and its pauses start from the
    // first one.
    told_ = false;
    nextPause_ = firstPause_;
    if (OnServersStarted) OnServersStarted();
    return;
  }
  if (bindFailed_) Notify(bindFailure_);
  ScheduleRetry();
}

void TAcceleratingServers::OnBindFailed(int kind, int port, int error) {
  bindFailed_ = true;
  bindFailure_ = TServersDownNotice();
  bindFailure_.Cause = TServersDownNotice::kPortTaken;
  bindFailure_.Kind = kind;
  bindFailure_.Port = port;
  bindFailure_.Error = error;
  // The failure is kept for Settle and also handed to the outer handler as it happens.
  if (statusHandler_) statusHandler_(kind, port, error);
}

void TAcceleratingServers::Notify(const TServersDownNotice& notice) {
  // told_ limits the notice to one per outage; Settle and StartServers clear it.
  if (told_) return;
  told_ = true;
  if (OnServersDown) OnServersDown(notice);
}

void TAcceleratingServers::ScheduleRetry() {
  std::chrono::milliseconds pause = nextPause_;
  // Doubling with a cap: with 5 s and 5 min the pauses run 5, 10, 20, 40, 80, 160, 300 s, and 300
  // s from then on (320 is capped).
  nextPause_ = std::min(nextPause_ * 2, longestPause_);
  LogInfo("Speed-up servers: trying again in " + std::to_string(pause.count()) + " ms");
  std::lock_guard<std::mutex> lock(timerLock_);
  ++retryGeneration_;
  timerArmed_ = true;
  timerDue_ = std::chrono::steady_clock::now() + pause;
  // Wakes the timer thread so it waits for the new due time.
  timerChanged_.notify_all();
}

void TAcceleratingServers::CancelRetry() {
  std::lock_guard<std::mutex> lock(timerLock_);
  ++retryGeneration_;
  timerArmed_ = false;
  timerChanged_.notify_all();
}

void TAcceleratingServers::RetryTimerLoop() {
  std::unique_lock<std::mutex> lock(timerLock_);
  while (!timerQuit_) {
    if (!timerArmed_) {
      timerChanged_.wait(lock);
      continue;
    }
    // Without a timeout the state changed (or the wake was spurious); the loop looks at it again.
    if (timerChanged_.wait_until(lock, timerDue_) != std::cv_status::timeout) continue;
    if (!timerArmed_ || timerQuit_ || std::chrono::steady_clock::now() < timerDue_) continue;
    timerArmed_ = false;
    auto job = std::make_unique<TRetryJob>(weakSelf_);
    // Read under the lock; the job runs on the main thread and is dropped when a retry was
    // scheduled or cancelled after it was posted.
    const uint64_t generation = retryGeneration_;
    job->run_ = [generation](TAcceleratingServers& servers) {
      if (servers.retryGeneration_ == generation) servers.Retry();
    };
    job->Command = kJobCommandWork;
    // Unlocked while posting, so main-thread calls to ScheduleRetry or CancelRetry, which take
    // this lock, are not held up.
    lock.unlock();
    TRefPtr<IMainThread> mainThread = GetMainThread();
    if (!mainThread || !mainThread->PostAtMainThread(std::move(job)))
      LogWarn("Speed-up servers: the retry could not be handed to the main thread");
    lock.lock();
  }
}

bool TAcceleratingServers::StopServers() {
  CancelRetry();
  // Cleared, so any later retry tests the settings again rather than only rebinding.
  testPassed_ = false;
  esmtp_->ToHalfStarted();
  return pop3_->ToHalfStarted();
}

bool TAcceleratingServers::GetIsServersStarted() {
  if (!pop3_ || !esmtp_) {
    LogError("unexpected TAcceleratingServers.GetIsServersStarted " + ObjectNumber(this));
    return false;
  }
  return pop3_->GetState() == kServerStarted && esmtp_->GetState() == kServerStarted;
}

void TAcceleratingServers::SetStatusHandler(TServerStatusHandler handler) { statusHandler_ = std::move(handler); }
