// The settings test.
#include "SettingTest.h"

#include "BridgeThread.h"
#include "ConnectUtils.h"
#include "JobThread.h"
#include "LogFile.h"
#include "NetProxyInfo.h"
#include "Socket.h"
#include "ThreadSystem.h"

namespace {
// The current test; used from the main thread only.
TRefPtr<TSettingTestRequest> g_currentTest;

class TSettingTestRequestJobDesc : public TJobDesc {
 public:
  explicit TSettingTestRequestJobDesc(TRefPtr<TSettingTestRequest> request) : request_(std::move(request)) {}

  void Execute() override {
    // A work job runs the test on a pool worker, then posts a reply job holding the same request
    // to the main thread; the reply job hands the result to Reply there.
    if (Command == kJobCommandWork) {
      bool success = false;
      try {
        // An exception from the test counts as a failure, so the main thread still gets a reply.
        success = request_->RunTest();
      } catch (const std::exception& e) {
        LogError(std::string("SettingTest: ") + e.what());
      }
      auto reply = std::make_unique<TSettingTestRequestJobDesc>(request_);
      reply->Command = kJobCommandReply;
      // The result travels to the main thread as a single byte, 1 for success and 0 for failure.
      reply->PushByte(success ? 1 : 0);
      IMainThread* mainThread = request_->MainThread();
      if (mainThread == nullptr || !mainThread->SendAtMainThread(std::move(reply)))
        LogWarn("SettingTest: the result could not be handed to the main thread");
    } else if (Command == kJobCommandReply) {
      request_->Reply(PopByte() != 0);
    }
  }

 private:
  // The counted reference keeps the request alive until both jobs have run, even after
  // g_currentTest has moved on to a newer test.
  TRefPtr<TSettingTestRequest> request_;
};
}  // namespace

namespace {
// HTTP answers and SOCKS replies that mean "not to this target" rather than
// "not you" or "cannot right now".
bool IsRefusalOfTarget(uint8_t proxyType, int answer) {
  // A negative answer means the proxy gave none, so it cannot count as a refusal.
  if (answer < 0) return false;
  if (proxyType == PROXY_HTTP) return answer == 403 || answer == 405 || answer == 501;
  if (proxyType == PROXY_SOCKS5) return answer == 2;  // not allowed by ruleset
  // Any proxy type other than HTTP or SOCKS5 is read as SOCKS4, where 91 means the request was
  // rejected.
  return answer == 91;                                // SOCKS4: rejected
}

std::string HostPort(const std::string& host, int port) { return host + ":" + std::to_string(port); }
}  // namespace

bool TestServerSetting(int kind, const TProxyServerSetting& setting, const TNetProxySetting& proxy,
                       TSettingTestFailure* failure) {
  TRefPtr<ISocketHandler> socket = CreateSocketHandler();
  socket->SetHost(setting.ServerHost);
  socket->SetPort(static_cast<uint16_t>(setting.ServerPort));
  TRefPtr<INetProxyInfo> proxyInfo =
      MakeProxyInfo(proxy, MailProxyTarget(kind, setting.ServerHost, setting.ServerPort, setting.ServerUseSSL));
  socket->SetProxy(proxyInfo);
  // The connection is tried three times before the test fails.
  bool connected = ConnectWithRetry(socket.get(), 3);
  if (!connected) {
    TSettingTestFailure why;
    why.Kind = kind;
    why.Server = HostPort(setting.ServerHost, setting.ServerPort);
    why.Reason = socket->GetLastErrorText();
    // The proxy fields stay empty for a direct connection, and the failure is then logged as the
    // server being unreachable.
    if (proxyInfo && !proxyInfo->GetHost().empty()) {
      why.Proxy = HostPort(proxyInfo->GetHost(), proxyInfo->GetPort());
      why.ProxyAnswer = socket->GetProxyAnswer();
      why.ProxyRefused = IsRefusalOfTarget(proxyInfo->GetProxyType(), why.ProxyAnswer);
    }
    if (why.ProxyRefused)
      LogError("SettingTest: the proxy " + why.Proxy + " refuses tunnels to the mail server " + why.Server +
               " (answer " + std::to_string(why.ProxyAnswer) +
               "); mail through the local ports needs a proxy that allows this port, or no proxy");
    else
      LogError("SettingTest: the mail server " + why.Server + " cannot be reached" +
               (why.Proxy.empty() ? std::string() : " through the proxy " + why.Proxy) + ": " + why.Reason);
    if (failure) *failure = why;
  }
  // The socket is closed on both paths; only reaching the server is tested, and TLS is never
  // started.
  socket->Close();
  return connected;
}

TSettingTestRequest::TSettingTestRequest(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                                         const TNetProxySetting& proxy)
    : mainThread_(GetMainThread()), esmtp_(esmtp), pop3_(pop3), proxy_(proxy) {}

void TSettingTestRequest::SetHandler(TSettingTestHandler handler) {
  std::lock_guard<std::mutex> lock(handlerLock_);
  handler_ = std::move(handler);
}

bool TSettingTestRequest::Start() {
  TRefPtr<IJobThreadPool> pool = GetJobThreadPool();
  if (LogCheck(!pool, "TSettingTestRequest.Start: pool = nil")) return false;
  std::unique_ptr<TJobDesc> job =
      std::make_unique<TSettingTestRequestJobDesc>(TRefPtr<TSettingTestRequest>(this));
  job->Command = kJobCommandWork;
  return pool->PostJob(std::move(job));
}

bool TSettingTestRequest::RunTest() {
  TCancelScope scope(stop_);
  // The failure is cleared before each run, so an earlier result never shows through; with && the
  // POP3 server is tested only when ESMTP passed, and failure_ tells which one failed.
  failure_ = TSettingTestFailure();
  return TestServerSetting(kProtocolEsmtp, esmtp_, proxy_, &failure_) &&
         TestServerSetting(kProtocolPop3, pop3_, proxy_, &failure_);
}

void TSettingTestRequest::Reply(bool success) {
  TSettingTestHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock_);
    // The handler is copied under the lock and called outside it, so clearing it from another
    // thread cannot remove it mid-call.
    handler = handler_;
  }
  if (handler) handler(esmtp_, pop3_, success, proxy_, failure_);
}

void StartSettingTest(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                      const TNetProxySetting& proxy, TSettingTestHandler handler) {
  if (g_currentTest) {
    // The old test's handler is cleared before it is cancelled, so its late reply calls nothing
    // and only the new test's result is seen.
    g_currentTest->SetHandler(nullptr);
    g_currentTest->Cancel();
  }
  g_currentTest = TRefPtr<TSettingTestRequest>(new TSettingTestRequest(esmtp, pop3, proxy));
  g_currentTest->SetHandler(std::move(handler));
  // The return value is not checked: if the pool refuses the job, no reply ever arrives.
  g_currentTest->Start();
}

void CancelSettingTest() {
  if (g_currentTest) {
    g_currentTest->SetHandler(nullptr);
    g_currentTest->Cancel();
  }
  g_currentTest = nullptr;
}

// The handler is left in place, so a test still running will still report its result.
void ForgetSettingTest() { g_currentTest = nullptr; }
