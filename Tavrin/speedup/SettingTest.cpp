// The settings test.
#include "SettingTest.h"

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
    if (Command == kJobCommandWork) {
      bool success = false;
      try {
        success = request_->RunTest();
      } catch (const std::exception& e) {
        LogError(std::string("SettingTest: ") + e.what());
      }
      auto reply = std::make_unique<TSettingTestRequestJobDesc>(request_);
      reply->Command = kJobCommandReply;
      reply->PushByte(success ? 1 : 0);
      IMainThread* mainThread = request_->MainThread();
      if (mainThread == nullptr || !mainThread->SendAtMainThread(std::move(reply)))
        LogWarn("SettingTest: the result could not be handed to the main thread");
    } else if (Command == kJobCommandReply) {
      request_->Reply(PopByte() != 0);
    }
  }

 private:
  TRefPtr<TSettingTestRequest> request_;
};
}  // namespace

bool TestServerSetting(const TProxyServerSetting& setting, const TNetProxySetting& proxy) {
  TRefPtr<ISocketHandler> socket = CreateSocketHandler();
  socket->SetHost(setting.ServerHost);
  socket->SetPort(static_cast<uint16_t>(setting.ServerPort));
  socket->SetProxy(MakeProxyInfo(proxy, setting.ServerHost));
  bool connected = ConnectWithRetry(socket.get(), 3);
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

bool TSettingTestRequest::RunTest() { return TestServerSetting(esmtp_, proxy_) && TestServerSetting(pop3_, proxy_); }

void TSettingTestRequest::Reply(bool success) {
  TSettingTestHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock_);
    handler = handler_;
  }
  if (handler) handler(esmtp_, pop3_, success, proxy_);
}

void StartSettingTest(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                      const TNetProxySetting& proxy, TSettingTestHandler handler) {
  if (g_currentTest) g_currentTest->SetHandler(nullptr);
  g_currentTest = TRefPtr<TSettingTestRequest>(new TSettingTestRequest(esmtp, pop3, proxy));
  g_currentTest->SetHandler(std::move(handler));
  g_currentTest->Start();
}

void CancelSettingTest() {
  if (g_currentTest) g_currentTest->SetHandler(nullptr);
  g_currentTest = nullptr;
}

void ForgetSettingTest() { g_currentTest = nullptr; }
