#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "AccountThreadList.h"
#include "AppHelpers.h"
#include "AppIcon.h"
#include "CardDavServer.h"
#include "ActiveAccounts.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactSyncThread.h"
#include "ComActivation.h"
#include "Language.h"
#include "DataCollect.h"
#include "LiveUpdate.h"
#include "LogFile.h"
#include "FirstStartNotices.h"
#include "OutlookAddinPipeServer.h"
#include "OutlookViewer.h"
#include "ProcessList.h"
#include "ProductVersion.h"
#include "ProxyServerConfigDlg.h"
#include "ProxyServerStatisticsDlg.h"
#include "SelectContactFrm.h"
#include "SettingHelper.h"
#include "QtMainThread.h"
#include "RestartAutorun.h"
#include "SpeedupServers.h"
#include "StorageManager.h"
#include "StringUtils.h"
#include "TavrinPath.h"
#include "ThreadSystem.h"
#include "TlsSession.h"

namespace {

const char* const kFormSection = "TMainForm";

constexpr int kAccountInterval = 5000;
constexpr int kReSyncInterval = 600000;
constexpr int kBalloonInterval = 1000;
constexpr int kAutoUpdateInterval = 10000;
constexpr int kCheckAccountErrorInterval = 15000;
constexpr int kSetOutlookSettingInterval = 1000;
// The automatic update check runs when the last one lies more whole days back.
constexpr int kUpdateCheckDays = 7;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The language file's text is used as printf format in the original design;
// a translated text is not trusted as a format here: "%%" becomes "%", the
// rest stays literal, and the value is appended.
std::string AppendNumber(const std::string& text, int value) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out + std::to_string(value);
}

// Puts `value` where the text's one "%s" stands (appended when it has none).
std::string FillString(const std::string& text, const std::string& value) {
  size_t at = text.find("%s");
  if (at == std::string::npos) return text + value;
  return text.substr(0, at) + value + text.substr(at + 2);
}

std::vector<std::string> SplitNames(const std::string& joined) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(';', start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) names.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Hooks the form starts with until the services they stand for are built.
// They only say in the log that nothing happened.

// The live update reads the settings when a check or download starts.
TLiveUpdateContext MakeLiveUpdateContext(TStorageManager* store) {
  TLiveUpdateContext context;
  context.updateServer = [store] {
    TUpdateServerSetting server;
    server.host = store->GetServiceSettings().UpdateHost;
    server.proxy = store->GetNetProxySetting();
    server.highestVersionSeen = store->GetHighestVersionSeen();
    return server;
  };
  context.downloadSetting = [store] {
    TDownloadSetting setting;
    setting.proxy = store->GetNetProxySetting();
    setting.publicKeyPem = ResolveUpdatePublicKey(store->GetServiceSettings().UpdatePublicKey);
    setting.floorVersion = HigherVersion(GetAppVersion(), store->GetHighestVersionSeen());
    return setting;
  };
  context.storeLastCheckNow = [store] { store->SetLastUpdateCheck(std::chrono::system_clock::now()); };
  context.dataDir = GetDataDir();
  return context;
}

void OpenWebPage(const std::string& url) {
  QUrl target(QString::fromStdString(url));
  // Only web pages: the address comes from a settings file anyone of this user can edit.
  if (!target.isValid() || (target.scheme() != "https" && target.scheme() != "http")) {
    LogError("Help: not a web address: " + url);
    return;
  }
  if (!QDesktopServices::openUrl(target)) LogError("Help: cannot open " + url);
}

// Reply job of a sync thread: runs a step of the form on the main thread.
class TMainThreadStepJob : public TJobDesc {
 public:
  explicit TMainThreadStepJob(std::function<void()> step) : step_(std::move(step)) { Command = kJobCommandReply; }
  void Execute() override { step_(); }

 private:
  std::function<void()> step_;  // touches only the form, which outlives the thread system
};

// Hands a step to the main thread without waiting for it. It goes through the
// dispatcher, whose queue lock orders it after what the calling thread did
// (also for the thread checker, which cannot see Qt's own locks); once the
// thread system is down the step is dropped.
void PostStep(std::function<void()> step) {
  if (TRefPtr<IMainThread> mainThread = GetMainThread())
    mainThread->PostAtMainThread(std::make_unique<TMainThreadStepJob>(std::move(step)));
}

}  // namespace

TMainForm::TMainForm(TMainFormDeps deps) : QWidget(nullptr), deps_(std::move(deps)) {
  boxes_ = deps_.messageBoxes ? deps_.messageBoxes : &ownBoxes_;
  if (!deps_.createTrayIcon) deps_.createTrayIcon = [] { return std::make_unique<TTrayIcon>(); };
  if (!deps_.startContactSync)
    deps_.startContactSync = [this](const std::string& account, const std::string& password) {
      StartContactSync(account, password);
    };
  if (!deps_.startAutoUpdateCheck) deps_.startAutoUpdateCheck = [] { ShowUpdateCheck(true); };
  if (!deps_.applyOutlookSettings)
    deps_.applyOutlookSettings = [this] { ApplyOutlookSettings(store_->GetServiceSettings(), GetAccountList()); };
  if (!deps_.createServers)
    deps_.createServers = [this](std::function<void()> onServersStarted) {
      return CreateAcceleratingServers(store_.get(), std::move(onServersStarted));
    };
  if (!deps_.isOutlookRunning)
    deps_.isOutlookRunning = [this] {
      // Any mail program of the setting will do: Linux users run their own.
      for (const std::string& name : SplitNames(store_->GetMailPrograms()))
        if (IsProcessRunning(name)) return true;
      return false;
    };
  if (!deps_.openUrl) deps_.openUrl = OpenWebPage;
  if (!deps_.quit) deps_.quit = [] { QCoreApplication::quit(); };
  setWindowTitle("MainForm");
  QApplication::setWindowIcon(AppIcon());

  LogThreadName("Main");
  if (!GetLog()) OpenLog();
  sslUp_ = InitSSLLibrary();
  store_ = std::make_unique<TStorageManager>(GetIniFileName());
  SetTlsExtraCaFile(store_->GetServiceSettings().CaFile);
  // Offers of versions below one that ran here are refused from now on.
  store_->NoteVersionSeen(GetAppVersion());
  SetLiveUpdateContext(MakeLiveUpdateContext(store_.get()));
  // The daily usage report: first check a minute from now, then hourly.
  dataCollect_ = std::make_unique<TDataCollectManager>(*store_);
  dataCollect_->Start(TDataCollectManager::TTiming{});
  InitThreadSystem(TRefPtr<IMainThread>(new TQtMainThread()));
  threadSystemUp_ = true;
  SetUpTray();
  // The add-in's requests are answered from here on; the job threads it
  // hands recalls and reports to are running.
  if (!StartPipeServer()) LogError("StartPipeServer failed");
  // The contact tree, then the sync engine. The Outlook view joins the tree
  // as its observer once it exists.
  syncThreads_ = std::make_unique<TContactSyncThreadList>();
  contactMgr_ = std::make_unique<TContactMgr>();
  contactMgr_->SetConsumerDomains(SplitDomainList(store_->GetServiceSettings().ConsumerDomains));
  StartOutlookView();
  // The CardDAV server's change log is kept with the tree: it joins before the load.
  cardDav_ = std::make_unique<TCardDavServer>(
      *contactMgr_,
      [](const std::string& user, std::string& account) -> std::optional<std::string> {
        std::optional<TAccount> found = FindAccount(user);
        if (!found || found->Password.empty()) return std::nullopt;
        account = found->Name;
        return found->Password;
      },
      [](TBook book) { return GetLangTextRaw("TContactMgr", book == TBook::Company ? "AddrBiz" : "AddrPersonal"); });
  contactMgr_->LoadContacts();
  InitContactSync(contactMgr_.get());
  EnsureEaslinkRegistered(GetPrivateLibraryPath("libEaslink.so"));
  RestartCardDav();
  if (deps_.createServers) {
    servers_ = deps_.createServers([this] {
      // May be called on a server thread.
      PostStep([this] { tmrSetOutlookSetting_.start(); });
    });
  }
  if (servers_) {
    LogInfo("FAcceleratingServers Create");
    servers_->SetNoticeHandler([this](const std::string& message, const std::string& title) {
      ShowBalloonTip(message, title, kBalloonIconInfo);
    });
    servers_->StartServers();
  }
  CheckOutlookRunning();
  TellAboutUsageReport();
  if (store_->GetAutoRunSetting()) SetAutoRun(kAutoRunValueName);
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(GetLangText("Define", "AppTitle")));
  SetUpTimers();
  LogInfo("TMainForm created");
}

void TMainForm::StartOutlookView() {
  EnsureMapiHostRegistered(GetPrivateLibraryPath(""));
  outlookViewer_ = MakeRef<TOutlookViewer>();
  outlookViewer_->SetTree(contactMgr_.get());
  contactMgr_->SetOutlookAccountSource(GetOutlookAccountNames);
  // An account with a stored password keeps its book at load.
  contactMgr_->SetHeldAccountSource([this] { return store_->GetAccountsWithPassword(); });
  contactMgr_->AddObserver(outlookViewer_);
  SetMirrorCheck([viewer = outlookViewer_](const std::string& account) { return !viewer->TakeApplyFailure(account); });
  // Accounts with a stored password sync after a restart without waiting
  // for a mail program to log in.
  for (const std::string& account : store_->GetAccountsWithPassword())
    GetAccountList().AddAccountPassword(account, store_->GetAccountPassword(account));
}

namespace {

// Bounds the shut-down: when the steps below have not all ended within the
// grace time, says in the log which one was still running and ends the
// process, so a stuck sync or bridge never keeps the program (and its ports
// and lock) alive after the user chose Exit or the session ended.
class TShutdownWatchdog {
 public:
  TShutdownWatchdog(std::chrono::milliseconds grace, std::function<void()> endNow)
      : thread_([this, grace, endNow = std::move(endNow)] {
          std::unique_lock<std::mutex> lock(lock_);
          if (done_.wait_for(lock, grace, [this] { return finished_; })) return;
          LogError("shut-down did not end within " + std::to_string(grace.count()) + " ms; still running: " +
                   stage_ + "; ending now");
          lock.unlock();
          CloseLog();
          endNow();
        }) {}
  ~TShutdownWatchdog() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  void Stage(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    stage_ = what;
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::string stage_;
  std::thread thread_;
};

}  // namespace

TMainForm::~TMainForm() {
  shuttingDown_ = true;
  for (QTimer* timer : {&tmrAccount_, &tmrReSync_, &tmrBalloonTip_, &tmrAutoUpdate_, &tmrCheckAccountError_,
                        &tmrSetOutlookSetting_})
    timer->stop();
  // The tray goes first: nothing can be chosen or clicked while the rest stops.
  if (trayMenu_) trayMenu_->setEnabled(false);
  if (trayIcon_) trayIcon_->Delete();
  TShutdownWatchdog watchdog(deps_.shutdownGrace.count() > 0 ? deps_.shutdownGrace : kShutdownGrace,
                             deps_.endNow ? deps_.endNow : [] { ::_exit(1); });
  watchdog.Stage("the update windows");
  // The update windows and threads read the settings store.
  CloseLiveUpdate();
  SetLiveUpdateContext({});
  dataCollect_.reset();
  // Every running sync ends before anything else goes; asked to stop, each
  // ends within moments with what it has safely stored.
  watchdog.Stage("contact sync threads (" + std::to_string(syncThreads_ ? syncThreads_->Count() : 0) + ")");
  if (syncThreads_) syncThreads_->StopAll();
  WaitSyncThreads(std::chrono::milliseconds(-1));
  watchdog.Stage("the speed-up servers and their bridges");
  if (servers_) {
    LogInfo("FAcceleratingServers Free");
    servers_.reset();
  }
  watchdog.Stage("the CardDAV server");
  // It reads the contact tree, which goes below.
  cardDav_.reset();
  watchdog.Stage("the contact sync engine");
  UnInitContactSync();
  SetMirrorCheck({});
  // The selector reads the contact tree and calls back into this form.
  delete CurrentSelector();
  contactMgr_.reset();
  outlookViewer_.reset();
  watchdog.Stage("the add-in pipe server");
  StopPipeServer();
  configDialog_.reset();
  statisticsDialog_.reset();
  if (trayIcon_) trayIcon_->Delete();
  balloonQueue_.reset();
  trayIcon_.reset();
  trayMenu_.reset();
  watchdog.Stage("the job threads");
  if (threadSystemUp_) DoneThreadSystem();
  watchdog.Stage("the settings store");
  if (store_) store_->SetOnChange({});
  store_.reset();
  if (sslUp_) DoneSSLLibrary();
  LogInfo("TMainForm destroyed");
}

void TMainForm::RestartCardDav() {
  if (!cardDav_ || !store_) return;
  cardDav_->Stop();
  TCardDavSetting setting = store_->GetCardDavSetting();
  if (!setting.Enabled) {
    LogInfo("CardDAV server switched off");
    return;
  }
  int port = deps_.cardDavPort ? *deps_.cardDavPort : setting.Port;
  std::string error;
  if (cardDav_->Start(static_cast<uint16_t>(port), error))
    return;
  ShowBalloonTip(FillString(GetLangText(kFormSection, "CardDavFailed"), std::to_string(port)) + "\r\n" + error,
                 GetLangText(kFormSection, "CardDavFailedTitle"), kBalloonIconInfo);
}

void TMainForm::SetUpTray() {
  trayIcon_ = deps_.createTrayIcon();
  balloonQueue_ = std::make_unique<TBalloonQueue>(*trayIcon_);
  BuildMenu();
  trayIcon_->SetMenu(trayMenu_.get());
  trayIcon_->SetOnLeftClick([this] {
    if (tntMISelectContacts_->isEnabled()) tntMISelectContacts_->trigger();
  });
  trayIcon_->Add(GetLangText(kFormSection, "AppTitle"));
  store_->SetOnChange([this] {
    // Runs on whichever thread changed the store.
    PostStep([this] { UpdateTrayTip(); });
  });
  UpdateTrayTip();
  configDialog_ = std::make_unique<TProxyServerConfigDlg>(this, *store_, GetAccountList());
  configDialog_->SetSettingCommittedHandler(
      [this](bool changed1, bool changed2, bool proxyChanged) { DidCommitNewSetting(changed1, changed2, proxyChanged); });
  configDialog_->SetPasswordsChangedHandler([this](const std::vector<std::string>& accounts) {
    // A newly typed password is tried at the next account tick, not at the
    // next ten-minute round.
    for (const std::string& name : accounts) startedAccounts_.erase(Lower(name));
  });
  configDialog_->SetCardDavChangedHandler([this] { RestartCardDav(); });
  statisticsDialog_ = std::make_unique<TProxyServerStatisticsDlg>(this, *store_);
  // The accounts the speed-up bridges have logged in; no list while the
  // speed-up servers do not exist.
  statisticsDialog_->SetActiveAccountsSource(ReadActiveAccounts);
  exiting_ = false;
}

void TMainForm::BuildMenu() {
  trayMenu_ = std::make_unique<QMenu>();
  auto add = [this](const char* key, std::function<void()> handler, bool available) {
    QAction* action = trayMenu_->addAction(QString::fromStdString(GetLangText(kFormSection, key)));
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    // Items whose windows are not built yet stay visible but cannot be chosen.
    action->setEnabled(available);
    return action;
  };
  tntMISelectContacts_ = add("SelectContact", [this] { SelectContactsClick(); }, true);
  tntMIResetContacts_ = add("ReSyncContact", [this] { ResetContactsClick(); }, true);
  trayMenu_->addSeparator();
  tntMIConfig_ = add("Config", [this] { ShowConfigDialog(false); }, true);
  tntMIStatistics_ = add("Statistics", [this] { ShowStatisticsDialog(); }, true);
  tntMIAbout_ = add("About", [] { ShowAboutWindow(); }, true);
  tntMIHelp_ = add("Help", [this] { HelpClick(); }, true);
  trayMenu_->addSeparator();
  tntMIExit_ = add("Quit", [this] { ExitClick(); }, true);
}

void TMainForm::SetUpTimers() {
  struct TTimerSetup {
    QTimer* timer;
    int interval;
    bool enabled;
    void (TMainForm::*tick)();
  };
  const TTimerSetup timers[] = {
      {&tmrAccount_, kAccountInterval, true, &TMainForm::AccountTimerTick},
      {&tmrReSync_, kReSyncInterval, true, &TMainForm::ReSyncTimerTick},
      {&tmrBalloonTip_, kBalloonInterval, true, &TMainForm::BalloonTimerTick},
      {&tmrAutoUpdate_, kAutoUpdateInterval, true, &TMainForm::AutoUpdateTimerTick},
      {&tmrCheckAccountError_, kCheckAccountErrorInterval, false, &TMainForm::CheckAccountErrorTimerTick},
      {&tmrSetOutlookSetting_, kSetOutlookSettingInterval, false, &TMainForm::SetOutlookSettingTimerTick},
  };
  for (const TTimerSetup& t : timers) {
    t.timer->setInterval(t.interval);
    connect(t.timer, &QTimer::timeout, this, t.tick);
    if (t.enabled) t.timer->start();
  }
}

void TMainForm::OnSecondInstance() {
  LogInfo("another copy of the program was started");
  ClearBalloonTips();
  ShowBalloonTip(GetLangText(kFormSection, "MsgInstance"), GetLangText(kFormSection, "MsgInstanceTitle"),
                 kBalloonIconInfo);
}

void TMainForm::ExitClick() {
  if (shuttingDown_) return;
  if (servers_) {
    if (servers_->GetIsServersStarted() &&
        boxes_->Ask(this, TMsgButtons::OkCancel, TMsgIcon::Question, GetLangText(kFormSection, "ConfirmExit"),
                    GetLangText(kFormSection, "ConfirmExitTitle")) != TMsgAnswer::Ok)
      return;
  } else {
    LogError("unexpected TMainForm.tntMIExitClick");
  }
  exiting_ = true;
  close();
}

void TMainForm::RequestShutdown() {
  LogInfo("shut-down requested");
  exiting_ = true;
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!exiting_) {
    // Closing the window only hides the dialogs; the program stays in the tray.
    HideDialogs();
    event->ignore();
    return;
  }
  event->accept();
  deps_.quit();
}

void TMainForm::HideDialogs() {
  if (configDialog_) configDialog_->hide();
  if (statisticsDialog_) statisticsDialog_->hide();
}

void TMainForm::UpdateTrayTip() {
  if (!trayIcon_) return;
  int count = store_ ? store_->GetContactCount() : 0;
  std::string status = AppendNumber(GetLangText("Define", "NumOfSyncContacts"), count);
  if (!failedAccounts_.empty()) {
    std::string names;
    for (const std::string& name : failedAccounts_) names += (names.empty() ? "" : ", ") + name;
    status = GetLangText("Define", "SyncFailed") + names;
  }
  if (!syncProgress_.empty()) {
    status.clear();
    for (const auto& [account, progress] : syncProgress_) {
      std::string line =
          AppendNumber(GetLangText("Define", progress.first ? "SyncingCompany" : "SyncingPersonal"), progress.second);
      status += (status.empty() ? "" : "\r\n") + line + " (" + account + ")";
    }
  }
  trayIcon_->SetTip(GetLangText("Define", "AppTitle") + "\r\n" + status);
}

void TMainForm::ShowBalloonTip(const std::string& message, const std::string& title, int iconFlag) {
  if (balloonQueue_) balloonQueue_->ShowBalloonTip(message, title, iconFlag);
}

void TMainForm::ClearBalloonTips() {
  if (balloonQueue_) balloonQueue_->ClearBalloonTips();
}

void TMainForm::CheckOutlookRunning() {
  // Told once, and only to someone who has not set a mail program up yet:
  // at every start it was noise.
  if (!MailProgramNoticeDue(*store_, deps_.isOutlookRunning())) return;
  ShowBalloonTip(MailProgramNoticeMessage(MailProgramNames(store_->GetMailPrograms()),
                                          store_->GetServerSetting(kProtocolPop3).ProxyServerPort,
                                          store_->GetServerSetting(kProtocolEsmtp).ProxyServerPort),
                 MailProgramNoticeTitle(), kBalloonIconInfo);
  store_->SetNoticeShown(kMailProgramNotice);
}

void TMainForm::TellAboutUsageReport() {
  if (store_->GetNoticeShown(kUsageReportNotice)) return;
  ShowBalloonTip(UsageReportNoticeMessage(), UsageReportNoticeTitle(), kBalloonIconInfo);
  // The first report leaves after this (DataCollect waits for it).
  store_->SetNoticeShown(kUsageReportNotice);
}

void TMainForm::DidCommitNewSetting(bool changed1, bool changed2, bool proxyChanged) {
  if (!changed1 && !changed2 && !proxyChanged) return;
  if (!servers_) {
    LogError("unexpected TMainForm.DidCommitNewSetting");
    return;
  }
  servers_->StopServers();
  servers_->StartServers();
}

void TMainForm::ShowConfigDialog(bool addressPage) {
  if (!configDialog_ || shuttingDown_) return;
  if (addressPage) configDialog_->ActiveAddressTab();
  if (configDialog_->isVisible()) {
    // Already open: bring it back in front where it is.
    configDialog_->setWindowState(configDialog_->windowState() & ~Qt::WindowMinimized);
    configDialog_->raise();
    configDialog_->activateWindow();
    return;
  }
  configDialog_->show();
}

void TMainForm::ShowStatisticsDialog() {
  if (!statisticsDialog_) return;
  if (statisticsDialog_->isVisible()) {
    statisticsDialog_->setWindowState(statisticsDialog_->windowState() & ~Qt::WindowMinimized);
    statisticsDialog_->raise();
    statisticsDialog_->activateWindow();
    return;
  }
  statisticsDialog_->show();
}

void TMainForm::HelpClick() { deps_.openUrl(store_->GetServiceSettings().HelpUrl); }

void TMainForm::SelectContactsClick() {
  TSelectorDeps selector;
  selector.contacts = contactMgr_.get();
  selector.getAccountPassword = [this](const std::string& account) {
    return store_ ? store_->GetAccountPassword(account) : std::string();
  };
  selector.missingPasswordAction = [this] { ShowConfigDialog(true); };
  if (store_) selector.promoUrl = store_->GetServiceSettings().PromoUrl;
  ShowSelector(selector)->SetDirectoryArriving(DirectoryArriving());
}

void TMainForm::ResetContactsClick() {
  if (shuttingDown_) return;
  if (boxes_->Ask(this, TMsgButtons::OkCancel, TMsgIcon::Question, GetLangText(kFormSection, "ConfirmResetContacts"),
                  GetLangText(kFormSection, "ConfirmResetContactsTitle")) != TMsgAnswer::Ok)
    return;
  // A thread started but not yet inside its sync counts as running too.
  WaitSyncThreads(std::chrono::milliseconds(0));
  if (IsSyncRunning() || (syncThreads_ && syncThreads_->Count() > 0)) {
    LogWarn("Reset Contacts refused: a contact sync is running");
    ShowBalloonTip(GetLangText(kFormSection, "ResetRefused"), GetLangText(kFormSection, "ConfirmResetContactsTitle"),
                   kBalloonIconInfo);
    return;
  }
  ResetContacts();
}

void TMainForm::ResetContacts() {
  if (!contactMgr_ || !store_) return;
  contactMgr_->DeleteContactsFile();
  // A copy, so that the store's and the engine's locks are never taken under the list's lock.
  std::vector<TAccount> accounts = GetAccountList().Snapshot();
  for (const TAccount& account : accounts) {
    TRefPtr<IASAccountInfo> info;
    if (Failed(CoCreate(CLSID_ASAccountInfo, info))) continue;
    info->put_Username(account.Name);
    ResetLocalData(info.get());
  }
  for (const TAccount& account : accounts) {
    std::string password = store_->GetAccountPassword(account.Name);
    if (!password.empty()) deps_.startContactSync(account.Name, password);
  }
}

void TMainForm::StartContactSync(const std::string& account, const std::string& password) {
  if (!store_ || !syncThreads_) return;
  TRefPtr<IASAccountInfo> info =
      BuildSyncAccount(account, password, store_->GetServiceSettings().ActiveSyncHost, store_.get());
  if (!info) return;
  syncThreads_->Add(std::make_unique<TContactSyncThread>(
      info,
      [this](const std::string& name, int count, bool ok, const TSyncRunInfo& run) {
        OnSyncFinished(name, count, ok, run.refreshed);
      },
      [this](const std::string& name, const std::string& rejected) { OnAccountRejected(name, rejected); },
      [this](const std::string& name, bool company, int items) { OnSyncProgress(name, company, items); }));
}

void TMainForm::WaitSyncThreads(std::chrono::milliseconds timeout) {
  if (!syncThreads_) return;
  // A sync thread may be waiting for the main thread (the rejected-password
  // timer), so the main thread keeps serving while it waits.
  syncThreads_->WaitSyncThreads(timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

void TMainForm::OnSyncFinished(const std::string& account, int changeCount, bool success, bool refreshed) {
  // The tip counts people, not the changes (folders, a colleague listed in
  // two departments) that brought them.
  if (success && store_) store_->SetContactCount(contactMgr_ ? contactMgr_->CountPeople() : changeCount);
  if (!success) LogWarn("Contact sync of " + account + " failed");
  // Runs on the sync thread: the tip and the balloon belong to the main thread.
  PostStep([this, account, success, refreshed] {
    bool changed = success ? failedAccounts_.erase(account) > 0 : failedAccounts_.insert(account).second;
    bool wasArriving = DirectoryArriving();
    if (syncProgress_.erase(account) > 0) changed = true;
    if (changed) UpdateTrayTip();
    if (wasArriving && !DirectoryArriving())
      if (TSelectContactFrm* selector = CurrentSelector()) selector->SetDirectoryArriving(false);
    if (refreshed)
      ShowBalloonTip(GetLangText(kFormSection, "BooksRefreshed"), GetLangText(kFormSection, "BooksRefreshedTitle"),
                     kBalloonIconInfo);
  });
}

void TMainForm::OnSyncProgress(const std::string& account, bool company, int itemsSoFar) {
  // Posted, never waited for: the sync thread goes on with its next request.
  PostStep([this, account, company, itemsSoFar] {
    syncProgress_[account] = {company, itemsSoFar};
    UpdateTrayTip();
    if (TSelectContactFrm* selector = CurrentSelector()) selector->SetDirectoryArriving(DirectoryArriving());
  });
}

bool TMainForm::DirectoryArriving() const {
  return std::any_of(syncProgress_.begin(), syncProgress_.end(), [](const auto& entry) { return entry.second.first; });
}

void TMainForm::OnAccountRejected(const std::string& account, const std::string& password) {
  if (!store_) return;
  {
    // Two sync threads may report at once; the list update must not lose one.
    static std::mutex rejectLock;
    std::lock_guard<std::mutex> guard(rejectLock);
    if (store_->GetWarnedPassword(account) == password) return;
    std::vector<std::string> names = SplitNames(store_->GetPendingWarnings());
    if (std::find(names.begin(), names.end(), account) == names.end()) names.push_back(account);
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ";") + name;
    store_->SetPendingWarnings(joined);
    store_->SetWarnedPassword(account, password);
  }
  TRefPtr<IMainThread> mainThread = GetMainThread();
  if (mainThread)
    mainThread->SendAtMainThread(std::make_unique<TMainThreadStepJob>([this] {
      if (shuttingDown_) return;
      if (trayIcon_) trayIcon_->SetAttention(true);
      tmrCheckAccountError_.start();
    }));
}

void TMainForm::CheckAccountErrors() {
  if (!store_ || shuttingDown_) return;
  std::string pending = store_->GetPendingWarnings();
  if (pending.empty()) return;
  std::string text = FillString(GetLangText(kFormSection, "AccountError"), pending);
  store_->SetPendingWarnings("");
  TMsgAnswer answer =
      boxes_->Ask(nullptr, TMsgButtons::YesNo, TMsgIcon::Warning, text, GetLangText(kFormSection, "AppTitle"));
  // The warning was seen: the icon stops asking for attention.
  if (trayIcon_) trayIcon_->SetAttention(false);
  if (answer == TMsgAnswer::Yes) ShowConfigDialog(true);
}

bool TMainForm::IsAccountStarted(const std::string& name) {
  return !startedAccounts_.insert(Lower(name)).second;
}

void TMainForm::AccountTimerTick() {
  WaitSyncThreads(std::chrono::milliseconds(0));
  if (!store_) return;
  // A copy, so that the store's lock is never taken under the list's lock.
  for (const TAccount& account : GetAccountList().Snapshot()) {
    std::string password = store_->GetAccountPassword(account.Name);
    // An account whose sync is still running waits: two syncs of one
    // account would apply and store the same book at once.
    if (password.empty() || (syncThreads_ && syncThreads_->IsRunning(account.Name))) continue;
    if (IsAccountStarted(account.Name)) continue;
    deps_.startContactSync(account.Name, password);
  }
}

void TMainForm::ReSyncTimerTick() { startedAccounts_.clear(); }

void TMainForm::BalloonTimerTick() {
  if (balloonQueue_) balloonQueue_->Tick();
}

void TMainForm::AutoUpdateTimerTick() {
  tmrAutoUpdate_.stop();
  if (!store_) return;
  auto now = std::chrono::system_clock::now();
  auto days = std::chrono::duration_cast<std::chrono::hours>(now - store_->GetLastUpdateCheck()).count() / 24;
  if (days <= kUpdateCheckDays) return;
  store_->SetLastUpdateCheck(now);
  deps_.startAutoUpdateCheck();
}

void TMainForm::CheckAccountErrorTimerTick() {
  tmrCheckAccountError_.stop();
  CheckAccountErrors();
}

void TMainForm::SetOutlookSettingTimerTick() {
  tmrSetOutlookSetting_.stop();
  deps_.applyOutlookSettings();
}
