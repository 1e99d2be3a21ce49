// The pair of local speed-up servers (POP3 and ESMTP). The main window
// creates it at start-up, opens the local ports once the settings test has
// run (whatever its result; OnServersStarted only when it passed), restarts
// them after settings changes and frees it at shut-down. Used from the main thread. The process-wide list
// of active accounts (ActiveAccounts.h) lives exactly as long as this pair.
//
// A failed settings test or a local port held by another program does not
// leave the servers down for good: the pair tests (or binds) again by itself after a
// growing pause (doubling up to a few minutes, then at that pace) until
// both servers listen, and tells once per outage why mail through the
// local ports does not work (OnServersDown).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ProxyServerThread.h"
#include "ServersDownNotice.h"
#include "SettingTest.h"
#include "SettingTypes.h"

class TStorageManager;

class TAcceleratingServers {
 public:
  // Both servers start half-started (nothing listening). `store` provides
  // the settings and receives the traffic totals; it must outlive this.
  explicit TAcceleratingServers(TStorageManager* store);
  ~TAcceleratingServers();
  TAcceleratingServers(const TAcceleratingServers&) = delete;
  TAcceleratingServers& operator=(const TAcceleratingServers&) = delete;

  // Reads the server and proxy settings and starts the settings test; the
  // servers listen once it has run, passed or not. A new outage after this call is told
  // again. Returns true at once.
  bool StartServers();
  // Both servers stop listening; running sessions go on; no retry is left
  // pending. The POP3 result.
  bool StopServers();
  // Both servers listen.
  bool GetIsServersStarted();
  void SetStatusHandler(TServerStatusHandler handler);
  // The settings test's result (main thread).
  void OnTestDone(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3, bool success,
                  const TSettingTestFailure& failure = {});
  // The first pause before trying again and the longest one (tests shorten
  // them). Defaults: 5 s and 5 minutes.
  void SetRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

  std::function<void()> OnStartFailed;
  std::function<void()> OnServersStarted;
  // Called on the main thread once per outage (until both servers listen
  // again, or StartServers is called).
  std::function<void(const TServersDownNotice&)> OnServersDown;

  TProxyServerThread* Pop3Server() { return pop3_.get(); }
  TProxyServerThread* EsmtpServer() { return esmtp_.get(); }

 private:
  void RunTest();
  void Retry();
  // Opens the local ports still closed, with the last settings.
  void Bind();
  // After a passed test: both listening is a success, else try again.
  void Settle();
  void ScheduleRetry();
  void CancelRetry();
  void RetryTimerLoop();
  void Notify(const TServersDownNotice& notice);
  void OnBindFailed(int kind, int port, int error);

  std::unique_ptr<TProxyServerThread> pop3_;
  std::unique_ptr<TProxyServerThread> esmtp_;
  TStorageManager* store_;

  // Main thread only.
  TServerStatusHandler statusHandler_;
  bool told_ = false;
  bool testPassed_ = false;  // the last test passed; a retry only rebinds, else tests again
  TProxyServerSetting esmtpSetting_, pop3Setting_;
  TServersDownNotice bindFailure_;
  bool bindFailed_ = false;
  std::chrono::milliseconds firstPause_{5000};
  std::chrono::milliseconds longestPause_{300000};
  std::chrono::milliseconds nextPause_{5000};
  // Alive while this object is; a retry posted to the main thread after
  // destruction finds it expired. `weakSelf_` is set once, before the timer
  // thread starts, and only read afterwards.
  std::shared_ptr<TAcceleratingServers*> self_;
  std::weak_ptr<TAcceleratingServers*> weakSelf_;
  // Bumped (main thread, under timerLock_) whenever a retry is scheduled or
  // cancelled; a posted retry of an older number is dropped.
  uint64_t retryGeneration_ = 0;

  // The retry timer: one thread waiting for the due time, which posts the
  // retry to the main thread.
  std::mutex timerLock_;
  std::condition_variable timerChanged_;
  bool timerArmed_ = false;
  bool timerQuit_ = false;
  std::chrono::steady_clock::time_point timerDue_;
  std::thread timerThread_;
};
