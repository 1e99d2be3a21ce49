// The settings test: before the local speed-up servers (re)start, a pool
// worker checks that both upstream mail servers can be reached with the
// current network proxy setting; the result is handed back on the main
// thread. Only the newest test's result counts.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "CancelSignal.h"
#include "Interface.h"
#include "MainThread.h"
#include "SettingTypes.h"

// Why a settings test failed, for the log and for the user.
struct TSettingTestFailure {
  int Kind = -1;              // the server that failed (kProtocolEsmtp, kProtocolPop3); -1: none
  std::string Server;         // its "host:port"
  std::string Proxy;          // "host:port" of the proxy the test went through; empty: direct
  bool ProxyRefused = false;  // the proxy answered but would not open a tunnel to the server
  int ProxyAnswer = -1;       // that answer: HTTP status or SOCKS reply code
  std::string Reason;         // the connection's error text
};

using TSettingTestHandler =
    std::function<void(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3, bool success,
                       const TNetProxySetting& proxy, const TSettingTestFailure& failure)>;

class ISettingTestRequest : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{6B2E9D41-3A7C-4F18-8E05-D19C4B7A2F63}");
  virtual void SetHandler(TSettingTestHandler handler) = 0;
  // Posts the test to the job pool; false when the pool refused it.
  virtual bool Start() = 0;
};

class TSettingTestRequest : public TInterfaced<ISettingTestRequest> {
 public:
  TSettingTestRequest(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                      const TNetProxySetting& proxy);
  void SetHandler(TSettingTestHandler handler) override;
  bool Start() override;

  // Worker side: tests both servers (ESMTP first; POP3 only when it passed).
  bool RunTest();
  // Ends a running test at once (its connects and pauses between attempts
  // fail), so that a dropped test does not hold a pool worker, nor the
  // program's exit, for the attempts' full length. Any thread.
  void Cancel() { stop_->Cancel(); }
  // Main-thread side: calls the handler, if one is still set.
  void Reply(bool success);
  const TSettingTestFailure& Failure() const { return failure_; }
  IMainThread* MainThread() { return mainThread_.get(); }

 private:
  TRefPtr<IMainThread> mainThread_;
  std::mutex handlerLock_;
  TSettingTestHandler handler_;
  TProxyServerSetting esmtp_;
  TProxyServerSetting pop3_;
  TNetProxySetting proxy_;
  TSettingTestFailure failure_;  // written by the worker before the reply
  std::shared_ptr<TCancelSignal> stop_ = TCancelSignal::Create();
};

// Whether a TCP connection to the upstream server of `kind` can be made
// (through the proxy the setting asks for); TLS is not started. On failure
// `failure` (when given) says why, and a proxy refusing the mail port is
// said plainly in the log.
bool TestServerSetting(int kind, const TProxyServerSetting& setting, const TNetProxySetting& proxy,
                       TSettingTestFailure* failure = nullptr);

// Clears the handler of a test still running and ends it, then starts a new
// one.
void StartSettingTest(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                      const TNetProxySetting& proxy, TSettingTestHandler handler);
// The running test ends at once and its result is dropped.
void CancelSettingTest();
// Forgets the running test without touching its handler.
void ForgetSettingTest();
