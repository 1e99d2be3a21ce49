// The tray program's one long-lived window. It is never shown: it owns the
// tray icon, its menu and balloons, the timers that drive contact sync and
// the update check, and the process-wide services, which it creates in a
// fixed order and destroys in the reverse order.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "BalloonQueue.h"
#include "Interface.h"
#include "MessageBoxes.h"
#include "TrayIcon.h"

class QAction;
class QMenu;
class TProxyServerConfigDlg;
class TProxyServerStatisticsDlg;
class TStorageManager;
class TContactMgr;
class TContactSyncThreadList;
class TDataCollectManager;
class TOutlookViewer;
class TCardDavServer;

// The local POP3/ESMTP speed-up servers as the shell drives them.
class IAcceleratingServers {
 public:
  virtual ~IAcceleratingServers() = default;
  virtual void StartServers() = 0;
  virtual void StopServers() = 0;
  // True when both servers listen.
  virtual bool GetIsServersStarted() = 0;
  // Where to tell the user (once per outage, on the main thread) why mail
  // through the local ports does not work: message and title of a balloon.
  virtual void SetNoticeHandler(std::function<void(const std::string& message, const std::string& title)>) {}
};

// What the form is built with. Empty members take the program's own.
struct TMainFormDeps {
  // Not owned; must outlive the form. Null: QMessageBox.
  IMessageBoxes* messageBoxes = nullptr;
  std::function<std::unique_ptr<ITrayIcon>()> createTrayIcon;
  // The speed-up servers; empty: the program's own (SpeedupServers.h).
  std::function<std::unique_ptr<IAcceleratingServers>(std::function<void()> onServersStarted)> createServers;
  // Starts the contact sync of one account; empty: StartContactSync.
  std::function<void(const std::string& account, const std::string& password)> startContactSync;
  // Starts the automatic update check.
  std::function<void()> startAutoUpdateCheck;
  // Applies the Outlook account settings once the servers listen.
  std::function<void()> applyOutlookSettings;
  // Is Outlook running?
  std::function<bool()> isOutlookRunning;
  // Opens a web page.
  std::function<void(const std::string& url)> openUrl;
  // Ends the event loop once Exit has been confirmed.
  std::function<void()> quit;
  // How long shut-down may take before the program ends anyway; 0: the
  // program's own (kShutdownGrace).
  std::chrono::milliseconds shutdownGrace{0};
  // The CardDAV server's port; empty: the stored setting ("CardDAV" "Port").
  // 0 listens on any free port (tests).
  std::optional<int> cardDavPort;
  // Ends the process when shut-down overran its grace (called on the
  // watchdog thread, after the log says what was still running); empty:
  // _exit(1).
  std::function<void()> endNow;
};

// Shut-down waits this long for syncs, bridges and worker threads to stop.
constexpr std::chrono::milliseconds kShutdownGrace{8000};

// Value name of the autostart entry.
constexpr const char* kAutoRunValueName = "ZentraAutoRun";

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(TMainFormDeps deps = {});
  ~TMainForm() override;

  // Another copy of the program was started: show the already-running balloon.
  void OnSecondInstance();
  // The menu's Exit item.
  void ExitClick();
  // Shut-down without questions (SIGTERM/SIGINT): as a confirmed Exit.
  void RequestShutdown();
  // Tip: "AppTitle", a line break, "NumOfSyncContacts" and the contact count;
  // after a failed sync "SyncFailed" and the account instead of the count;
  // while syncs run, one line per running sync instead ("SyncingPersonal" or
  // "SyncingCompany", the items arrived so far and the account).
  void UpdateTrayTip();
  void ShowBalloonTip(const std::string& message, const std::string& title, int iconFlag);
  void ClearBalloonTips();
  // The mail-program notice (FirstStartNotices.h), when it is due.
  void CheckOutlookRunning();
  // The usage report notice, at the first start only.
  void TellAboutUsageReport();
  // Settings dialog committed: restart the servers when anything changed.
  void DidCommitNewSetting(bool changed1, bool changed2, bool proxyChanged);
  // Called on a sync thread when the server refuses an account's password.
  void OnAccountRejected(const std::string& account, const std::string& password);
  // Called on a sync thread when a sync ended. A failure shows in the tip
  // until a later sync succeeds; a book downloaded anew because the server
  // had lost its sync state is told in one balloon.
  void OnSyncFinished(const std::string& account, int changeCount, bool success, bool refreshed = false);
  // Called on a sync thread after each answer of a running sync: posts the
  // book and count to the main thread for the tip and the selector's notice.
  void OnSyncProgress(const std::string& account, bool company, int itemsSoFar);
  // True while a company book's download runs (main thread).
  bool DirectoryArriving() const;
  void CheckAccountErrors();
  // True when `name` already had a sync started in this period; else records it.
  bool IsAccountStarted(const std::string& name);
  // Builds the account object and starts its sync on a thread of its own.
  void StartContactSync(const std::string& account, const std::string& password);
  // Forgets every account's contacts and sync state, then syncs again the
  // accounts with a stored password.
  void ResetContacts();
  // Frees finished sync threads, waiting up to `timeout` (negative: for all).
  void WaitSyncThreads(std::chrono::milliseconds timeout);
  TContactMgr* ContactTree() const { return contactMgr_.get(); }
  // The CardDAV server of the synced books; null when switched off.
  TCardDavServer* CardDav() const { return cardDav_.get(); }
  // (Re)starts the CardDAV server as the settings say; a port that cannot
  // be had is told in a balloon.
  void RestartCardDav();

  // Timer handlers, each named after its timer.
  void AccountTimerTick();
  void ReSyncTimerTick();
  void BalloonTimerTick();
  void AutoUpdateTimerTick();
  void CheckAccountErrorTimerTick();
  void SetOutlookSettingTimerTick();

  // Read access for the program's own checks and its tests.
  TStorageManager* Store() const { return store_.get(); }
  TBalloonQueue* Balloons() const { return balloonQueue_.get(); }
  ITrayIcon* Tray() const { return trayIcon_.get(); }
  QMenu* TrayMenu() const { return trayMenu_.get(); }
  TProxyServerConfigDlg* ConfigDialog() const { return configDialog_.get(); }
  TProxyServerStatisticsDlg* StatisticsDialog() const { return statisticsDialog_.get(); }
  bool IsExiting() const { return exiting_; }
  QTimer& AccountTimer() { return tmrAccount_; }
  QTimer& ReSyncTimer() { return tmrReSync_; }
  QTimer& BalloonTimer() { return tmrBalloonTip_; }
  QTimer& AutoUpdateTimer() { return tmrAutoUpdate_; }
  QTimer& CheckAccountErrorTimer() { return tmrCheckAccountError_; }
  QTimer& SetOutlookSettingTimer() { return tmrSetOutlookSetting_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetUpTray();
  void BuildMenu();
  void SetUpTimers();
  void ShowConfigDialog(bool addressPage);
  void ShowStatisticsDialog();
  void HideDialogs();
  void HelpClick();
  void ResetContactsClick();
  void SelectContactsClick();
  // The Outlook view joins the tree; stored passwords fill the account list.
  void StartOutlookView();

  TMainFormDeps deps_;
  TQtMessageBoxes ownBoxes_;
  IMessageBoxes* boxes_ = nullptr;

  std::unique_ptr<TStorageManager> store_;
  std::unique_ptr<ITrayIcon> trayIcon_;
  std::unique_ptr<TBalloonQueue> balloonQueue_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<IAcceleratingServers> servers_;
  std::unique_ptr<TContactMgr> contactMgr_;
  std::unique_ptr<TCardDavServer> cardDav_;
  std::unique_ptr<TContactSyncThreadList> syncThreads_;
  TRefPtr<TOutlookViewer> outlookViewer_;
  std::unique_ptr<TProxyServerConfigDlg> configDialog_;
  std::unique_ptr<TProxyServerStatisticsDlg> statisticsDialog_;
  std::unique_ptr<TDataCollectManager> dataCollect_;
  bool exiting_ = false;
  // Set when destruction begins: no dialog opens and no timer starts after it.
  bool shuttingDown_ = false;
  bool threadSystemUp_ = false;
  bool sslUp_ = false;

  // Started in this ten-minute period; compared ignoring case. Main thread only.
  std::set<std::string> startedAccounts_;
  // Accounts whose last sync failed, for the tip. Main thread only.
  std::set<std::string> failedAccounts_;
  // Running syncs: account -> the book downloading (true: company) and the
  // items arrived so far. Main thread only.
  std::map<std::string, std::pair<bool, int>> syncProgress_;

  QTimer tmrAccount_;
  QTimer tmrReSync_;
  QTimer tmrBalloonTip_;
  QTimer tmrAutoUpdate_;
  QTimer tmrCheckAccountError_;
  QTimer tmrSetOutlookSetting_;

  QAction* tntMISelectContacts_ = nullptr;
  QAction* tntMIResetContacts_ = nullptr;
  QAction* tntMIConfig_ = nullptr;
  QAction* tntMIStatistics_ = nullptr;
  QAction* tntMIAbout_ = nullptr;
  QAction* tntMIHelp_ = nullptr;
  QAction* tntMIExit_ = nullptr;
};
