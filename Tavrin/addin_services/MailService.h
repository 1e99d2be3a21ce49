// The mail service: takes recall and report requests from the add-in pipe
// server and runs them later on a worker of the job pool, so the pipe
// answers at once. Outcomes reach nobody but the log; the service tells the
// user about a recall by e-mail.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Interface.h"
#include "JobThread.h"
#include "MailRecall.h"
#include "MailReport.h"
#include "ServiceSettings.h"

class IMailService : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{2F6A9C41-7D35-4B8E-A1C0-5E93D7B2F468}");
  // Queue the request for a worker and return at once; the service owns the
  // list from now on. False when it could not be queued (the list is freed).
  virtual bool ReportMails(const std::string& account, const std::string& password,
                           std::unique_ptr<TMailReportInfoList> list) = 0;
  virtual bool RecallMails(const std::string& account, const std::string& password,
                           std::unique_ptr<TMailRecallInfoList> list) = 0;
};

// Where a job finds the ActiveSync host; read when the job runs.
using TMailServiceSettingsSource = std::function<TServiceSettings()>;

class TMailService : public TInterfaced<IMailService> {
 public:
  // `settings` empty: the "Service" section of GetIniFileName().
  explicit TMailService(TMailServiceSettingsSource settings = {});

  bool ReportMails(const std::string& account, const std::string& password,
                   std::unique_ptr<TMailReportInfoList> list) override;
  bool RecallMails(const std::string& account, const std::string& password,
                   std::unique_ptr<TMailRecallInfoList> list) override;

  // Runs on a worker: the request of a job (Command 1 report, 2 recall).
  // Logs the outcome; the password is never logged.
  void RunReport(const std::string& account, const std::string& password, const TMailReportInfoList* list);
  void RunRecall(const std::string& account, const std::string& password, const TMailRecallInfoList* list);

 private:
  // The endpoint and its proxy; false (logged) when the host setting is unusable.
  bool ResolveEndpoint(const char* command, TMailEndpoint& endpoint, TRefPtr<INetProxyInfo>& proxy);
  bool Post(std::unique_ptr<TJobDesc> job);

  TMailServiceSettingsSource settings_;
};

// The process-wide instance, created when the pipe server starts and dropped
// when it stops; jobs keep it alive until they have run.
void InitMailService(TMailServiceSettingsSource settings = {});
void DoneMailService();
TRefPtr<IMailService> GetMailService();
