/*
 * Turns report and recall requests into jobs for the shared job pool and runs them there against
 * the ActiveSync host named in the settings. ReportMails and RecallMails push the account and
 * password onto the job's string stack, attach the list and post the job. On a worker, Execute
 * pops the strings and calls RunReport or RunRecall, which resolve the endpoint and proxy at that
 * moment and log the outcome. One process-wide instance sits behind a mutex; InitMailService sets
 * it and DoneMailService clears it.
 */
#include "MailService.h"

#include <mutex>

#include "LogFile.h"
#include "NetProxy.h"
#include "TavrinPath.h"
#include "ThreadSystem.h"

namespace {

// Job command codes read back in Execute; a job with any other Command does nothing.
constexpr int32_t kMailJobReport = 1;
constexpr int32_t kMailJobRecall = 2;

// One request on its way to a worker. Owns its list; holds the service.
class TMailServiceJobDesc : public TJobDesc {
 public:
  explicit TMailServiceJobDesc(TMailService* service) : service_(service) {}

  std::unique_ptr<TMailReportInfoList> reports;
  std::unique_ptr<TMailRecallInfoList> recalls;

  void Execute() override {
    // Pushed address first, so the password comes off first.
    std::string password = PopString();
    std::string account = PopString();
    if (Command == kMailJobReport)
      service_->RunReport(account, password, reports.get());
    else if (Command == kMailJobRecall)
      service_->RunRecall(account, password, recalls.get());
  }

 private:
  // A counted reference, so the service stays alive until its queued job is destroyed, even after
  // DoneMailService has dropped the instance.
  TRefPtr<TMailService> service_;
};

std::mutex instanceLock;
TRefPtr<IMailService> instance;

}  // namespace

TMailService::TMailService(TMailServiceSettingsSource settings) : settings_(std::move(settings)) {
  // Without a source, every call of settings_ reads the settings file again, so a host changed in
  // the file applies to the next job that runs.
  if (!settings_) settings_ = [] { return LoadServiceSettings(GetIniFileName()); };
}

bool TMailService::Post(std::unique_ptr<TJobDesc> job) {
  TRefPtr<IJobThreadPool> pool = GetJobThreadPool();
  if (!pool) {
    LogWarn("MailService: no job pool, request dropped");
    return false;
  }
  if (!pool->PostJob(std::move(job))) {
    LogWarn("MailService: request could not be queued");
    return false;
  }
  return true;
}

bool TMailService::ReportMails(const std::string& account, const std::string& password,
                               std::unique_ptr<TMailReportInfoList> list) {
  auto job = std::make_unique<TMailServiceJobDesc>(this);
  job->Command = kMailJobReport;
  job->PushString(account);
  job->PushString(password);
  job->reports = std::move(list);
  return Post(std::move(job));
}

bool TMailService::RecallMails(const std::string& account, const std::string& password,
                               std::unique_ptr<TMailRecallInfoList> list) {
  auto job = std::make_unique<TMailServiceJobDesc>(this);
  job->Command = kMailJobRecall;
  job->PushString(account);
  job->PushString(password);
  job->recalls = std::move(list);
  return Post(std::move(job));
}

bool TMailService::ResolveEndpoint(const char* command, TMailEndpoint& endpoint, TRefPtr<INetProxyInfo>& proxy) {
  // Read on each run rather than at construction, so each request uses the settings current at the
  // time it runs.
  TServiceSettings settings = settings_();
  if (!ParseMailEndpoint(settings.ActiveSyncHost, endpoint)) {
    LogWarn(std::string(command) + ": unusable ActiveSyncHost setting \"" + settings.ActiveSyncHost + "\"");
    return false;
  }
  // The proxy is chosen for the endpoint's URL, so per-server proxy rules apply to it.
  proxy = ProxyForServer(MailEndpointUrl(endpoint));
  return true;
}

void TMailService::RunReport(const std::string& account, const std::string& password,
                             const TMailReportInfoList* list) {
  TMailEndpoint endpoint;
  TRefPtr<INetProxyInfo> proxy;
  if (!ResolveEndpoint("MailReport", endpoint, proxy)) return;
  std::string error;
  if (SendMailReport(endpoint, account, password, proxy, list, &error))
    LogInfo("MailReport for " + account + " sent to " + MailEndpointHostHeader(endpoint));
  else
    LogWarn("MailReport for " + account + " failed: " + error);
}

void TMailService::RunRecall(const std::string& account, const std::string& password,
                             const TMailRecallInfoList* list) {
  TMailEndpoint endpoint;
  TRefPtr<INetProxyInfo> proxy;
  if (!ResolveEndpoint("MailRecall", endpoint, proxy)) return;
  std::string error;
  if (SendMailRecall(endpoint, account, password, proxy, list, &error))
    LogInfo("MailRecall for " + account + " sent to " + MailEndpointHostHeader(endpoint));
  else
    LogWarn("MailRecall for " + account + " failed: " + error);
}

void InitMailService(TMailServiceSettingsSource settings) {
  // Built outside the lock; the assignment releases any previous instance.
  TRefPtr<IMailService> service(new TMailService(std::move(settings)));
  std::lock_guard<std::mutex> guard(instanceLock);
  instance = service;
}

void DoneMailService() {
  // Declared before the guard, so it is destroyed after the mutex is unlocked, and the old service
  // is released outside the lock.
  TRefPtr<IMailService> old;
  std::lock_guard<std::mutex> guard(instanceLock);
  old.swap(instance);
}

TRefPtr<IMailService> GetMailService() {
  std::lock_guard<std::mutex> guard(instanceLock);
  // Returns a counted copy, so a caller keeps the service even if DoneMailService runs meanwhile.
  return instance;
}
