// The pair of local speed-up servers.
#include "AcceleratingServers.h"

#include <cstdint>

#include "ActiveAccounts.h"
#include "LogFile.h"
#include "SettingTest.h"
#include "StorageManager.h"

namespace {
std::string ObjectNumber(const void* object) { return std::to_string(reinterpret_cast<uintptr_t>(object)); }
}  // namespace

TAcceleratingServers::TAcceleratingServers(TStorageManager* store) : store_(store) {
  LogInfo("TAcceleratingServers.Create " + ObjectNumber(this));
  pop3_ = std::make_unique<TProxyServerThread>(kProtocolPop3, store);
  esmtp_ = std::make_unique<TProxyServerThread>(kProtocolEsmtp, store);
  ForgetSettingTest();
  CreateActiveAccounts();
}

TAcceleratingServers::~TAcceleratingServers() {
  DropActiveAccounts();
  CancelSettingTest();
  esmtp_->AskClose();
  pop3_->AskClose();
  esmtp_->WaitCloseFinish();
  esmtp_.reset();
  pop3_->WaitCloseFinish();
  pop3_.reset();
  LogInfo("TAcceleratingServers.Destroy " + ObjectNumber(this));
}

bool TAcceleratingServers::StartServers() {
  if (LogCheck(store_ == nullptr, "TAcceleratingServers.StartServers: store = nil")) return false;
  TProxyServerSetting esmtp = store_->GetServerSetting(kProtocolEsmtp);
  TProxyServerSetting pop3 = store_->GetServerSetting(kProtocolPop3);
  StartSettingTest(esmtp, pop3, store_->GetNetProxySetting(),
                   [this](const TProxyServerSetting& e, const TProxyServerSetting& p, bool success,
                          const TNetProxySetting&) { OnTestDone(e, p, success); });
  return true;
}

void TAcceleratingServers::OnTestDone(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3,
                                      bool success) {
  if (!success) {
    if (OnStartFailed) OnStartFailed();
    return;
  }
  esmtp_->RestartServer(esmtp);
  pop3_->RestartServer(pop3);
  if (GetIsServersStarted() && OnServersStarted) OnServersStarted();
}

bool TAcceleratingServers::StopServers() {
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

void TAcceleratingServers::SetStatusHandler(TServerStatusHandler handler) {
  pop3_->SetStatusHandler(handler);
  esmtp_->SetStatusHandler(handler);
}
