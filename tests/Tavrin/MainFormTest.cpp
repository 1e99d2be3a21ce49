/*
 * Drives TMainForm through TMainFormDeps fakes. A fake tray records icon, tips, balloons,
 * attention and left clicks; fake message boxes hand out queued answers; TFakeServers counts
 * starts and stops; lambdas record contact syncs, opened URLs, update checks, Outlook setting runs
 * and quits. Each test builds the form with Create, calls its timer ticks and handlers directly,
 * then reads back the tray record, the settings file and the log. Fields such as shutdownGrace_,
 * endNow_ and ownOutlookCheck_ must be set before Create, which copies them into the deps.
 * TearDown frees the form before closing the log, so its last log lines are written.
 */
#include "MainForm.h"

#include "FrmAbout.h"
#include "LiveUpdate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTreeView>
#include <atomic>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "AccountThreadList.h"
#include "ContactMgr.h"
#include "FirstStartNotices.h"
#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "AddressConfigPageFrame.h"
#include "ProxyConfigPageFrame.h"
#include "ProxyServerConfigDlg.h"
#include "ProxyServerStatisticsDlg.h"
#include "SelectContactFrm.h"
#include "StatisticsPageFrame.h"
#include "ShellTestSupport.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "ThreadSystem.h"
#include "support/TestSupport.h"

namespace {

// Its destructor runs onFree, so a test can see what the form freed before the servers, or block
// there to act as servers that do not stop.
struct TFakeServers : IAcceleratingServers {
  ~TFakeServers() override {
    if (onFree) onFree();
  }
  // Runs when the form frees the servers (a bridge that takes long to stop).
  std::function<void()> onFree;
  bool started = false;
  int starts = 0;
  int stops = 0;
  void StartServers() override {
    ++starts;
    started = true;
  }
  void StopServers() override {
    ++stops;
    started = false;
  }
  // Reports the started flag, which tests also set directly to choose which exit rule applies.
  bool GetIsServersStarted() override { return started; }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLogAt(GetLogFileName());
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    ClearAccounts();
    // The usage report notice was shown in an earlier run, unless a test
    // is about it.
    MarkUsageNoticeShown();
  }
  // Loads whatever ini already exists and adds only UsageReport=1, so the first-start usage
  // balloon stays hidden and other stored keys survive.
  void MarkUsageNoticeShown() {
    TIniFile ini;
    ini.LoadFromFile(GetIniFileName());
    ini.WriteString("FirstStart", "UsageReport", "1");
    ASSERT_TRUE(ini.SaveToFile(GetIniFileName()));
  }
  void TearDown() override {
    form_.reset();
    CloseLog();
    SetLangFileName("");
    ClearAccounts();
  }

  // Builds the form with fakes; `withServers` gives it speed-up servers.
  void Create(bool withServers = false, bool outlookRunning = false) {
    TMainFormDeps deps;
    deps.messageBoxes = &boxes_;
    deps.createTrayIcon = [this] { return std::make_unique<TFakeTray>(tray_); };
    // The factory keeps a raw pointer to the servers it hands over, along with the form's started
    // callback, so a test can inspect them and fire the callback by hand.
    if (withServers)
      deps.createServers = [this](std::function<void()> onStarted) {
        auto servers = std::make_unique<TFakeServers>();
        servers_ = servers.get();
        onServersStarted_ = std::move(onStarted);
        return servers;
      };
    else  // the form would otherwise create the real servers on the real ports
      deps.createServers = [](std::function<void()>) { return std::unique_ptr<IAcceleratingServers>(); };
    // Records each requested sync as "name:password" instead of starting one.
    deps.startContactSync = [this](const std::string& name, const std::string& password) {
      syncs_.push_back(name + ":" + password);
    };
    deps.startAutoUpdateCheck = [this] { ++updateChecks_; };
    deps.applyOutlookSettings = [this] { ++outlookApplied_; };
    // With ownOutlookCheck_ set, isOutlookRunning stays unset and the form runs its own process
    // check.
    if (!ownOutlookCheck_) deps.isOutlookRunning = [outlookRunning] { return outlookRunning; };
    deps.openUrl = [this](const std::string& url) { opened_.push_back(url); };
    deps.quit = [this] { ++quits_; };
    deps.shutdownGrace = shutdownGrace_;
    deps.cardDavPort = 0;  // any free port, never the built-in one
    // endNow is passed only when a test set it, so the form keeps its own otherwise.
    if (endNow_) deps.endNow = endNow_;
    form_ = std::make_unique<TMainForm>(std::move(deps));
  }

  std::string Log() { return ReadFileText(GetLogFileName()); }

  TTestDir dir_;
  TFakeMessageBoxes boxes_;
  TTrayRecord tray_;
  TFakeServers* servers_ = nullptr;  // owned by the form
  std::function<void()> onServersStarted_;
  std::vector<std::string> syncs_;
  std::vector<std::string> opened_;
  int updateChecks_ = 0;
  int outlookApplied_ = 0;
  int quits_ = 0;
  bool ownOutlookCheck_ = false;  // the form's own process check instead of a fake
  std::chrono::milliseconds shutdownGrace_{0};
  std::function<void()> endNow_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(MainFormTest, ShutDownStopsTheTrayFirstAndEndsAnywayWhenAStepOverrunsItsGrace) {
  struct Case {
    const char* name;
    bool serversHang;
  } cases[] = {{"every step ends", false}, {"the speed-up servers do not stop", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Released by the watchdog's end, standing in for the process ending.
    struct TRelease {
      std::mutex m;
      std::condition_variable cv;
      bool open = false;
    };
    // Held by shared_ptr because both endNow_ and onFree capture it.
    auto release = std::make_shared<TRelease>();
    std::atomic<bool> ended{false};
    // A grace of 300 ms matches the "300 ms" in the expected log line.
    shutdownGrace_ = std::chrono::milliseconds(300);
    endNow_ = [release, &ended] {
      ended = true;
      std::lock_guard<std::mutex> lock(release->m);
      release->open = true;
      release->cv.notify_all();
    };
    Create(true);
    bool trayGoneFirst = false;
    // Notes whether the tray icon was already deleted when the servers were freed. In the hanging
    // case it then blocks until endNow releases it.
    servers_->onFree = [&, release, hang = c.serversHang] {
      trayGoneFirst = tray_.deleted;
      if (!hang) return;
      std::unique_lock<std::mutex> lock(release->m);
      release->cv.wait(lock, [&] { return release->open; });
    };
    // In the hanging case, reset returns only after the watchdog's endNow opens the release.
    form_.reset();
    EXPECT_TRUE(trayGoneFirst) << "the tray icon goes before the servers";
    // endNow runs only when a step overran the grace.
    EXPECT_EQ(ended.load(), c.serversHang);
    const std::string log = ReadFileText(GetLogFileName());
    const std::string overran =
        "shut-down did not end within 300 ms; still running: the speed-up servers and their bridges; ending now";
    EXPECT_EQ(log.find(overran) != std::string::npos, c.serversHang) << log;
    // The watchdog closed the log, so it is reopened for the next case and TearDown.
    OpenLogAt(GetLogFileName());  // the watchdog closed it
    tray_ = TTrayRecord();
  }
}

TEST_F(MainFormTest, StartUpWritesSettingsLogTrayAndAutostart) {
  Create();
  std::string ini = ReadFileText(GetIniFileName());
  // Start-up writes the default sections and AutoRun=1 into a fresh settings file.
  for (const char* key : {"[ESMTPConfig]", "[POP3Config]", "[Proxy]", "AutoRun=1", "[Service]"})
    EXPECT_NE(ini.find(key), std::string::npos) << key;
  EXPECT_NE(Log().find("Main>> TMainForm created"), std::string::npos);
  EXPECT_TRUE(tray_.added);
  EXPECT_EQ(tray_.addTip, "Tavrin");
  EXPECT_TRUE(GetJobThreadPool());
  EXPECT_TRUE(GetMainThread());
  // The autostart entry is looked for under the test directory's home/.config/autostart.
  std::string autostart = ReadFileText(dir_.Path() + "home/.config/autostart/ZentraAutoRun.desktop");
  EXPECT_NE(autostart.find("Exec="), std::string::npos);
  // Every timer of the window with its interval; the last two wait to be enabled.
  EXPECT_TRUE(form_->AccountTimer().isActive());
  EXPECT_EQ(form_->AccountTimer().interval(), 5000);
  EXPECT_EQ(form_->ReSyncTimer().interval(), 600000);
  EXPECT_EQ(form_->BalloonTimer().interval(), 1000);
  EXPECT_EQ(form_->AutoUpdateTimer().interval(), 10000);
  EXPECT_FALSE(form_->CheckAccountErrorTimer().isActive());
  EXPECT_EQ(form_->CheckAccountErrorTimer().interval(), 15000);
  EXPECT_FALSE(form_->SetOutlookSettingTimer().isActive());

  form_.reset();
  EXPECT_TRUE(tray_.deleted);
  // The job thread pool is freed with the window.
  EXPECT_FALSE(GetJobThreadPool()) << "the thread system goes with the window";
  EXPECT_NE(Log().find("TMainForm destroyed"), std::string::npos);
}

TEST_F(MainFormTest, AutostartEntryOnlyWhenTheSettingIsOn) {
  WriteFileText(GetIniFileName(), "[Other]\r\nAutoRun=0\r\n");
  Create();
  EXPECT_FALSE(FileExists(dir_.Path() + "home/.config/autostart/ZentraAutoRun.desktop"));
}

TEST_F(MainFormTest, TheMailProgramNoticeIsShownOnceAndOnlyToWhomItHelps) {
  struct TCase {
    const char* Name;
    bool MailProgramRunning;
    int64_t TrafficFromClient;  // stored: a mail program used the local servers before
    bool ShownBefore;
    bool Shown;
  } const cases[] = {
      {"first start, nothing set up", false, 0, false, true},
      {"shown at an earlier start", false, 0, true, false},
      {"a mail program is running", true, 0, false, false},
      {"a mail program logged in through the local servers before", false, 1234, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TIniFile ini;
      ini.WriteString("FirstStart", "UsageReport", "1");
      // Each case writes a new ini from scratch, so nothing carries over from the case before. The
      // two ports written are the ones the expected message names.
      if (c.ShownBefore) ini.WriteString("FirstStart", "MailPrograms", "1");
      ini.WriteString("POP3Statistics", "FromClient", std::to_string(c.TrafficFromClient));
      ini.WriteString("POP3Config", "ProxyServerPort", "2110");
      ini.WriteString("ESMTPConfig", "ProxyServerPort", "2025");
      ASSERT_TRUE(ini.SaveToFile(GetIniFileName()));
    }
    tray_ = TTrayRecord{};
    Create(false, c.MailProgramRunning);
    // The usage notice is marked shown, so this mail-program balloon is the only one that can
    // appear.
    ASSERT_EQ(tray_.balloons.size(), c.Shown ? 1u : 0u);
    if (c.Shown) {
      EXPECT_EQ(tray_.balloons[0].Title, "Point your mail program at Tavrin");
      EXPECT_EQ(tray_.balloons[0].Message,
                "Tavrin works with your mail program (outlook, thunderbird, evolution, kmail, claws-mail, geary). Set "
                "its incoming server to POP3 127.0.0.1 port 2110 and its outgoing server to SMTP 127.0.0.1 port 2025, "
                "without TLS, with your usual account name and password.");
      EXPECT_EQ(tray_.balloons[0].IconFlag, 1);
    }
    form_.reset();
    // Whatever happened, the next start is silent when it was shown now.
    if (c.Shown) {
      tray_ = TTrayRecord{};
      Create(false, false);
      EXPECT_TRUE(tray_.balloons.empty()) << "shown once, not at every start";
      form_.reset();
    }
  }
}

TEST_F(MainFormTest, MailProgramNamesAsTheUserReadsThem) {
  // A ".exe" suffix is dropped and blanks are trimmed. Empty items and names equal to an earlier
  // one ignoring case are left out, so "OUTLOOK.EXE" falls away and "Thunderbird" keeps the
  // spelling first seen.
  EXPECT_EQ(MailProgramNames("outlook.exe;outlook;Thunderbird; evolution ;;OUTLOOK.EXE"),
            (std::vector<std::string>{"outlook", "Thunderbird", "evolution"}));
  EXPECT_EQ(MailProgramNames(""), std::vector<std::string>{});
}

TEST_F(MainFormTest, TheUsageReportNoticeComesAtTheFirstStartOnly) {
  ::unlink(GetIniFileName().c_str());
  Create(false, /*outlookRunning=*/true);
  ASSERT_EQ(tray_.balloons.size(), 1u);
  EXPECT_EQ(tray_.balloons[0].Title, "Daily usage report");
  EXPECT_NE(tray_.balloons[0].Message.find("Switch it off in Config, page Other."), std::string::npos);
  // The shown flag is stored at once, at this start.
  EXPECT_TRUE(form_->Store()->GetNoticeShown("UsageReport")) << "the first report may leave now";
  form_.reset();
  tray_ = TTrayRecord{};
  Create(false, true);
  EXPECT_TRUE(tray_.balloons.empty());
}

TEST_F(MainFormTest, TheOutlookCheckLooksForTheMailProgramsOfTheSetting) {
  // The real process check runs, and this test program's own name stands in for a running mail
  // program.
  ownOutlookCheck_ = true;
  struct TCase {
    const char* programs;
    bool balloon;
  } cases[] = {
      {"no-such-mail-program", true},
      {"no-such-mail-program;tavrin_shell_tests", false},  // this test program stands for one
      {"", true},
  };
  for (const TCase& c : cases) {
    TIniFile ini;
    ini.WriteString("Other", "MailPrograms", c.programs);
    ini.WriteString("FirstStart", "UsageReport", "1");
    ASSERT_TRUE(ini.SaveToFile(GetIniFileName()));
    tray_ = TTrayRecord{};
    Create();
    EXPECT_EQ(form_->Store()->GetMailPrograms(), c.programs);
    EXPECT_EQ(tray_.balloons.size(), c.balloon ? 1u : 0u) << c.programs;
    form_.reset();
  }
  // Without the key: Outlook's names and the usual Linux mail programs.
  ::unlink(GetIniFileName().c_str());
  MarkUsageNoticeShown();
  Create();
  EXPECT_EQ(form_->Store()->GetMailPrograms(), "outlook.exe;outlook;thunderbird;evolution;kmail;claws-mail;geary");
  EXPECT_NE(ReadFileText(GetIniFileName()).find("MailPrograms=outlook.exe;outlook;thunderbird"), std::string::npos);
}

TEST_F(MainFormTest, AStoredPasswordSyncsAfterARestart) {
  {
    // The passwords are stored before the form exists. An account whose stored password is empty
    // is not synced.
    TStorageManager store(GetIniFileName());
    store.SetAccountPassword("typed@zentra.example", "secret");
    store.SetAccountPassword("cleared@zentra.example", "");
  }
  Create();
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_, (std::vector<std::string>{"typed@zentra.example:secret"}));
}

TEST_F(MainFormTest, SecondInstanceClearsTheQueueAndShowsItsBalloon) {
  Create();
  form_->ShowBalloonTip("one", "t", 1);
  form_->ShowBalloonTip("two", "t", 1);
  // Two queued tips plus the mail-program balloon, which is shown because no mail program is
  // running.
  ASSERT_EQ(form_->Balloons()->Count(), 3u);  // with the Outlook balloon
  // A second instance empties the queue, shows only its own message and holds it.
  form_->OnSecondInstance();
  ASSERT_EQ(form_->Balloons()->Count(), 1u);
  const TBalloonTip& shown = tray_.balloons.back();
  EXPECT_EQ(shown.Message, "Tavrin is already running. Look for its icon in the notification area.");
  EXPECT_EQ(shown.Title, GetLangText("TMainForm", "MsgInstanceTitle"));
  EXPECT_EQ(form_->Balloons()->Hold(), 1);
}

TEST_F(MainFormTest, ExitRules) {
  struct TCase {
    const char* name;
    bool servers;
    bool serversRunning;
    TMsgAnswer answer;
    bool asks;
    bool ends;
  };
  const TCase cases[] = {
      {"no servers object: logged, ends without asking", false, false, TMsgAnswer::Ok, false, true},
      {"servers not both running: ends without asking", true, false, TMsgAnswer::Cancel, false, true},
      {"servers running, OK: ends", true, true, TMsgAnswer::Ok, true, true},
      {"servers running, Cancel: keeps running", true, true, TMsgAnswer::Cancel, true, false},
  };
  for (const TCase& c : cases) {
    // Each case starts with fresh boxes and exactly one queued answer.
    boxes_ = TFakeMessageBoxes{};
    boxes_.answers.push_back(c.answer);
    quits_ = 0;
    Create(c.servers);
    // Create has already started the servers, so the flag is set afterwards to pick the case.
    if (c.servers) servers_->started = c.serversRunning;
    form_->ExitClick();
    EXPECT_EQ(boxes_.asked.size(), c.asks ? 1u : 0u) << c.name;
    if (c.asks) {
      EXPECT_EQ(boxes_.asked[0].buttons, TMsgButtons::OkCancel) << c.name;
      EXPECT_EQ(boxes_.asked[0].text, GetLangText("TMainForm", "ConfirmExit")) << c.name;
      EXPECT_EQ(boxes_.asked[0].title, GetLangText("TMainForm", "ConfirmExitTitle")) << c.name;
    }
    EXPECT_EQ(form_->IsExiting(), c.ends) << c.name;
    EXPECT_EQ(quits_, c.ends ? 1 : 0) << c.name;
    // Exiting without a servers object logs an error but still ends.
    if (!c.servers) {
      EXPECT_NE(Log().find("[ERROR]: Main>> unexpected TMainForm.tntMIExitClick"), std::string::npos);
    }
    form_.reset();
  }
}

TEST_F(MainFormTest, CloseWithoutExitKeepsRunning) {
  Create();
  // close() is refused, so the window keeps running with its timers. Only RequestShutdown calls
  // quit.
  EXPECT_FALSE(form_->close());
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(form_->IsExiting());
  EXPECT_TRUE(form_->AccountTimer().isActive());
  form_->RequestShutdown();
  EXPECT_EQ(quits_, 1);
}

TEST_F(MainFormTest, SettingsCommitRestartsServersOnlyOnChange) {
  Create(true);
  EXPECT_EQ(servers_->starts, 1);
  EXPECT_NE(Log().find("FAcceleratingServers Create"), std::string::npos);
  // Only the third flag being true leads to a restart, so starts go from 1 (at Create) to 2.
  form_->DidCommitNewSetting(false, false, false);
  EXPECT_EQ(servers_->stops, 0);
  form_->DidCommitNewSetting(false, false, true);
  EXPECT_EQ(servers_->stops, 1);
  EXPECT_EQ(servers_->starts, 2);
  // The servers' started event arms the Outlook settings timer, which fires once.
  onServersStarted_();
  ASSERT_TRUE(QtWaitFor([&] { return outlookApplied_ == 1; }));
  EXPECT_FALSE(form_->SetOutlookSettingTimer().isActive());
  form_.reset();
  EXPECT_NE(Log().find("FAcceleratingServers Free"), std::string::npos);
}

TEST_F(MainFormTest, TrayTipShowsTitleAndContactCount) {
  Create();
  ASSERT_FALSE(tray_.tips.empty());
  EXPECT_EQ(tray_.tips.back(), "Tavrin\r\nContacts synced: 0");
  // The books as a sync left them: 7 nodes, 3 people (one colleague is
  // listed in two departments).
  TContactMgr& tree = *form_->ContactTree();
  const std::string a = "a@zentra.example";
  tree.AddAccount(a);
  ASSERT_NE(tree.AddContact(a, "p1", false, "pat@example.com", "Pat", kPersonalFolderId), nullptr);
  ASSERT_NE(tree.AddFolder(a, "d1", true, kCompanyFolderId, "Sales"), nullptr);
  ASSERT_NE(tree.AddFolder(a, "d2", true, kCompanyFolderId, "Support"), nullptr);
  ASSERT_NE(tree.AddContact(a, "c1", true, "ann@zentra.example", "Ann", "d1"), nullptr);
  // The same id "c1" under two departments is one person, so the tree holds 3 people across 7
  // nodes.
  ASSERT_NE(tree.AddContact(a, "c1", true, "ann@zentra.example", "Ann", "d2"), nullptr);
  ASSERT_NE(tree.AddContact(a, "c2", true, "bob@zentra.example", "Bob", "d2"), nullptr);
  // A finished sync stores the number of people, whatever number of changes
  // brought them; the store's change reaches the tip through the event loop.
  std::thread sync([&] { form_->OnSyncFinished(a, 42, true); });
  sync.join();
  ASSERT_TRUE(QtWaitFor([&] { return tray_.tips.back() == "Tavrin\r\nContacts synced: 3"; })) << tray_.tips.back();
  // A failed sync is told in the tip, not passed off as a sync of 0 changes;
  // the next successful one brings the count back.
  form_->OnSyncFinished("a@zentra.example", 7, false);
  ASSERT_TRUE(QtWaitFor([&] { return tray_.tips.back() == "Tavrin\r\nContact sync failed: a@zentra.example"; }))
      << tray_.tips.back();
  EXPECT_EQ(form_->Store()->GetContactCount(), 3) << "a failed sync keeps the count";
  // With Bob deleted, the next successful sync counts 2 people.
  ASSERT_TRUE(tree.DeleteContactItem(a, "c2"));
  form_->OnSyncFinished("a@zentra.example", 1, true);
  ASSERT_TRUE(QtWaitFor([&] { return tray_.tips.back() == "Tavrin\r\nContacts synced: 2"; })) << tray_.tips.back();
}

TEST_F(MainFormTest, RunningSyncsShowTheirBookAndCountInTheTipAndTheSelectorSaysTheDirectoryIsArriving) {
  Create();
  form_->ContactTree()->AddAccount("a@zentra.example");
  ASSERT_TRUE(tray_.leftClick);
  tray_.leftClick();
  TSelectContactFrm* selector = CurrentSelector();
  ASSERT_NE(selector, nullptr);
  // Where the tree sits while no notice is shown, used to see the notice push it down.
  const int idleTreeTop = selector->xlbAddress->y();
  const std::string a = "a@zentra.example", b = "b@zentra.example";
  struct Step {
    std::function<void()> report;  // run on a thread of its own, as the sync threads do
    std::string tip;
    bool arriving;
  };
  // Each running account gets its own tip line, telling which book is arriving and how many so
  // far. Only a company-directory line shows the selector's notice. A finished account's line goes
  // away, and a failed one replaces the tip.
  const Step steps[] = {
      {[&] { form_->OnSyncProgress(a, false, 0); }, "Tavrin\r\nSyncing personal contacts, arrived so far: 0 (" + a + ")",
       false},
      {[&] { form_->OnSyncProgress(a, false, 12); },
       "Tavrin\r\nSyncing personal contacts, arrived so far: 12 (" + a + ")", false},
      {[&] { form_->OnSyncProgress(a, true, 0); },
       "Tavrin\r\nSyncing the company directory, arrived so far: 0 (" + a + ")", true},
      {[&] { form_->OnSyncProgress(a, true, 300); },
       "Tavrin\r\nSyncing the company directory, arrived so far: 300 (" + a + ")", true},
      {[&] { form_->OnSyncProgress(b, false, 5); },
       "Tavrin\r\nSyncing the company directory, arrived so far: 300 (" + a +
           ")\r\nSyncing personal contacts, arrived so far: 5 (" + b + ")",
       true},
      {[&] { form_->OnSyncFinished(a, 312, true); }, "Tavrin\r\nSyncing personal contacts, arrived so far: 5 (" + b + ")",
       false},
      {[&] { form_->OnSyncFinished(b, 9, false); }, "Tavrin\r\nContact sync failed: " + b, false},
  };
  for (const Step& step : steps) {
    // The report runs on its own thread and is joined before waiting, so the tip can only change
    // through the event loop.
    std::thread sync(step.report);
    sync.join();
    ASSERT_TRUE(QtWaitFor([&] { return tray_.tips.back() == step.tip; })) << step.tip << " / " << tray_.tips.back();
    EXPECT_EQ(selector->lblArriving->isHidden(), !step.arriving) << step.tip;
    if (step.arriving) {
      EXPECT_EQ(selector->lblArriving->text().toStdString(),
                "The company directory is still arriving; more contacts will appear when the sync ends.");
      EXPECT_GT(selector->xlbAddress->y(), idleTreeTop) << "the notice sits above the tree";
    } else {
      EXPECT_EQ(selector->xlbAddress->y(), idleTreeTop);
    }
  }
  // A selector opened while the directory arrives shows the notice at once.
  selector->close();
  // Closing the selector only schedules its deletion; sending the deferred deletes frees it, so
  // CurrentSelector returns null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(CurrentSelector(), nullptr);
  std::thread sync([&] { form_->OnSyncProgress(a, true, 100); });
  sync.join();
  ASSERT_TRUE(QtWaitFor([&] { return tray_.tips.back().find("100 (" + a + ")") != std::string::npos; }));
  tray_.leftClick();
  ASSERT_NE(CurrentSelector(), nullptr);
  EXPECT_FALSE(CurrentSelector()->lblArriving->isHidden());
}

TEST_F(MainFormTest, TrayTipWithMissingTitleAndFormatCharacters) {
  std::string lng = dir_.Path() + "test.lng";
  // The language file holds only this key. The missing AppTitle shows as "Lang:Define:AppTitle",
  // "%s" stays literal, "%%" becomes "%" and the count 0 is appended.
  WriteFileText(lng, "[Define]\r\nNumOfSyncContacts=\"%s 100%% done: \"\r\n");
  SetLangFileName(lng);
  Create();
  EXPECT_EQ(tray_.tips.back(), "Lang:Define:AppTitle\r\n%s 100% done: 0");
}

TEST_F(MainFormTest, MenuCaptionsAndAvailableItems) {
  Create();
  QList<QAction*> actions = form_->TrayMenu()->actions();
  std::vector<std::string> captions;
  std::vector<bool> enabled;
  for (QAction* a : actions) {
    captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    enabled.push_back(a->isEnabled());
  }
  std::vector<std::string> expected;
  // Expected captions come from the language file, with "-" standing for each separator.
  for (const char* key : {"SelectContact", "ReSyncContact", "-", "Config", "Statistics", "About", "Help", "-", "Quit"})
    expected.push_back(std::string(key) == "-" ? "-" : GetLangText("TMainForm", key));
  EXPECT_EQ(captions, expected);
  // In the English file the Quit item reads "Exit".
  EXPECT_EQ(captions[8], "Exit");
  // Windows not built yet: visible, not enabled.
  EXPECT_TRUE(enabled[0]);  // Select Contacts
  EXPECT_TRUE(enabled[1]);  // Reset Contacts
  EXPECT_TRUE(enabled[3]);
  EXPECT_TRUE(enabled[4]);  // Statistics
  EXPECT_TRUE(enabled[5]);  // About
  EXPECT_TRUE(enabled[6]);
  EXPECT_TRUE(enabled[8]);
  // Help goes through the openUrl dependency to the fixed help address.
  actions[6]->trigger();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://help.zentra.example/tavrin/"});
  actions[5]->trigger();
  ASSERT_NE(GetAboutWindow(), nullptr);
  EXPECT_TRUE(GetAboutWindow()->isVisible());
}

TEST_F(MainFormTest, AccountsWithStoredPasswordsSyncOncePerPeriod) {
  Create();
  // Only accounts whose password is stored in the form's store are synced at a tick.
  AddAccountPassword("a@zentra.example", "pa");
  AddAccountPassword("b@zentra.example", "pb");
  MarkServiceAccount("nopass@zentra.example", 1);
  form_->Store()->SetAccountPassword("a@zentra.example", "pa");
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_, std::vector<std::string>{"a@zentra.example:pa"}) << "b has no stored password";
  form_->Store()->SetAccountPassword("b@zentra.example", "pb");
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_, (std::vector<std::string>{"a@zentra.example:pa", "b@zentra.example:pb"}));
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_.size(), 2u) << "each account once per period";
  // Started accounts are looked up ignoring case.
  EXPECT_TRUE(form_->IsAccountStarted("A@ZENTRA.EXAMPLE")) << "names compare ignoring case";
  // A re-sync tick opens a new period, so both accounts sync again and the count reaches 4.
  form_->ReSyncTimerTick();
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_.size(), 4u);
}

TEST_F(MainFormTest, RejectedPasswordIsReportedOncePerPassword) {
  Create();
  // Runs OnAccountRejected on another thread while pumping the Qt loop. That call waits for the
  // main thread to arm the timer, so a plain join without pumping would never return.
  auto reject = [&](const std::string& account, const std::string& password) {
    std::atomic<bool> done{false};
    std::thread sync([&] {
      form_->OnAccountRejected(account, password);
      done = true;
    });
    // The sync thread waits for the main thread to arm the timer.
    bool ok = QtWaitFor([&] { return done.load(); });
    sync.join();
    return ok;
  };
  ASSERT_TRUE(reject("a@zentra.example", "wrong"));
  EXPECT_TRUE(form_->CheckAccountErrorTimer().isActive());
  EXPECT_EQ(tray_.attention, std::vector<bool>{true}) << "the icon asks for attention until the warning is seen";
  ASSERT_TRUE(reject("b@zentra.example", "bad"));
  EXPECT_EQ(form_->Store()->GetPendingWarnings(), "a@zentra.example;b@zentra.example");
  // Stopped by hand, so the next check shows whether a repeated rejection arms it again.
  form_->CheckAccountErrorTimer().stop();
  ASSERT_TRUE(reject("a@zentra.example", "wrong"));
  EXPECT_FALSE(form_->CheckAccountErrorTimer().isActive()) << "the same wrong password is reported once";

  boxes_.answers.push_back(TMsgAnswer::No);
  // The tick asks Yes/No, with the pending accounts joined by ";" in place of "%s". Answering No
  // clears the pending list and the icon's attention request.
  form_->CheckAccountErrorTimerTick();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].buttons, TMsgButtons::YesNo);
  EXPECT_NE(boxes_.asked[0].text.find("a@zentra.example;b@zentra.example"), std::string::npos);
  EXPECT_EQ(boxes_.asked[0].text.find("%s"), std::string::npos);
  EXPECT_EQ(form_->Store()->GetPendingWarnings(), "");
  EXPECT_EQ(tray_.attention.back(), false);
  form_->CheckAccountErrors();
  EXPECT_EQ(boxes_.asked.size(), 1u) << "nothing pending, nothing asked";
  // A new wrong password of the same account is reported again.
  ASSERT_TRUE(reject("a@zentra.example", "wrong2"));
  EXPECT_TRUE(form_->CheckAccountErrorTimer().isActive());
}

TEST_F(MainFormTest, AutomaticUpdateCheckAtMostWeekly) {
  Create();
  form_->AutoUpdateTimerTick();
  EXPECT_EQ(updateChecks_, 1) << "never checked before";
  // The update timer stops after its first tick, and the time of the check is stored.
  EXPECT_FALSE(form_->AutoUpdateTimer().isActive());
  auto stored = form_->Store()->GetLastUpdateCheck();
  EXPECT_LT(std::chrono::system_clock::now() - stored, std::chrono::minutes(1));
  form_->AutoUpdateTimerTick();
  EXPECT_EQ(updateChecks_, 1);
  struct TCase {
    int daysAgo;
    bool checks;
  };
  // One hour is added to each day count. Seven days and an hour ago is still too recent for a
  // check, while eight days and an hour ago is old enough.
  for (TCase c : {TCase{7, false}, TCase{8, true}, TCase{30, true}}) {
    form_->Store()->SetLastUpdateCheck(std::chrono::system_clock::now() - std::chrono::hours(24 * c.daysAgo + 1));
    int before = updateChecks_;
    form_->AutoUpdateTimerTick();
    EXPECT_EQ(updateChecks_ - before, c.checks ? 1 : 0) << c.daysAgo << " days";
  }
}

TEST_F(MainFormTest, ConfigItemOpensTheSettingsDialogAndItsOkRestartsServersOnProxyChange) {
  Create(true);
  TProxyServerConfigDlg* dlg = form_->ConfigDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(dlg->isVisible());
  // The Proxy page is chosen before the menu item runs, to prove Config keeps the page last shown.
  dlg->tntPageCrl->setCurrentWidget(dlg->tntTabSheetProxy);
  form_->TrayMenu()->actions()[3]->trigger();
  ASSERT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->tntPageCrl->currentWidget(), dlg->tntTabSheetProxy) << "Config keeps the page last shown";
  dlg->OkClick();
  EXPECT_EQ(servers_->stops, 0) << "nothing changed";
  form_->TrayMenu()->actions()[3]->trigger();
  // Choosing No Proxy changes the proxy setting, so OK stops and restarts the servers and stores
  // PROXY_SETTING_NONE.
  dlg->ProxyFrame->tntRBNoProxy->click();
  dlg->OkClick();
  EXPECT_EQ(servers_->stops, 1);
  EXPECT_EQ(servers_->starts, 2);
  EXPECT_EQ(form_->Store()->GetNetProxySetting().SettingType, PROXY_SETTING_NONE);
  // Closing the main window hides the dialog.
  form_->TrayMenu()->actions()[3]->trigger();
  // Closing the main window also hides the open dialog.
  form_->close();
  EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MainFormTest, WrongPasswordQuestionOpensTheAddressPageAndTheNewPasswordSyncsAtTheNextTick) {
  Create();
  AddAccountPassword("a@zentra.example", "");
  form_->Store()->SetAccountPassword("a@zentra.example", "wrong");
  form_->AccountTimerTick();
  ASSERT_EQ(syncs_, std::vector<std::string>{"a@zentra.example:wrong"});
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_.size(), 1u) << "once per period";

  TProxyServerConfigDlg* dlg = form_->ConfigDialog();
  dlg->tntPageCrl->setCurrentWidget(dlg->tntTabSheetOther);
  // The pending warning is set directly. Answering Yes opens the dialog on its Address page, even
  // though the Other page was current.
  form_->Store()->SetPendingWarnings("a@zentra.example");
  boxes_.answers.push_back(TMsgAnswer::Yes);
  form_->CheckAccountErrors();
  ASSERT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->tntPageCrl->currentWidget(), dlg->tntTabSheetAddress);
  // A password typed on the Address page lets the account sync again at the next tick, within the
  // same period.
  dlg->AddressFrame->tntEdtPassword->setText("R1ght-Pass");
  dlg->OkClick();
  form_->AccountTimerTick();
  EXPECT_EQ(syncs_, (std::vector<std::string>{"a@zentra.example:wrong", "a@zentra.example:R1ght-Pass"}));
  // The new password must not reach the log.
  EXPECT_EQ(Log().find("R1ght-Pass"), std::string::npos);
}

TEST_F(MainFormTest, SelectContactsAndALeftClickOpenOneSelectorOverTheContactTree) {
  Create();
  form_->ContactTree()->AddAccount("a@zentra.example");
  form_->ContactTree()->AddContact("a@zentra.example", "p1", false, "bob@zentra.example", "Bob", "0");
  MarkServiceAccount("a@zentra.example", 1);  // no stored password
  ASSERT_TRUE(tray_.leftClick);
  tray_.leftClick();
  TSelectContactFrm* selector = CurrentSelector();
  ASSERT_NE(selector, nullptr);
  EXPECT_TRUE(selector->isVisible());
  // The menu item brings back the selector already open instead of making a second one.
  form_->TrayMenu()->actions()[0]->trigger();
  EXPECT_EQ(CurrentSelector(), selector) << "one selector at a time";
  selector->RefreshAddressTree();
  ASSERT_EQ(selector->Snapshot().Contacts().size(), 1u);
  EXPECT_EQ(selector->Snapshot().Email(selector->Snapshot().Contacts()[0]), "bob@zentra.example");
  // The warning's action: the settings dialog on its Address page.
  TProxyServerConfigDlg* dlg = form_->ConfigDialog();
  dlg->tntPageCrl->setCurrentWidget(dlg->tntTabSheetOther);
  ASSERT_FALSE(selector->imgWarning->isHidden());
  // A synthetic left-button release on the warning icon opens the settings dialog on its Address
  // page.
  QMouseEvent click(QEvent::MouseButtonRelease, QPointF(4, 4), selector->imgWarning->mapToGlobal(QPointF(4, 4)),
                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(selector->imgWarning, &click);
  ASSERT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->tntPageCrl->currentWidget(), dlg->tntTabSheetAddress);
  form_.reset();
  // Freeing the form frees the selector too, before the contact tree it shows.
  EXPECT_EQ(CurrentSelector(), nullptr) << "freed before the contact tree";
}

TEST_F(MainFormTest, StatisticsItemShowsTheStoredTotals) {
  Create();
  TTrafficCounters pop3;
  // With 1000 bytes from the server and 4000 to the client the page shows 75.00%, which is (4000 -
  // 1000) / 4000.
  pop3.FromServer = 1000;
  pop3.ToClient = 4000;
  form_->Store()->AddStatistics(kProtocolPop3, pop3);
  TProxyServerStatisticsDlg* dlg = form_->StatisticsDialog();
  ASSERT_NE(dlg, nullptr);
  form_->TrayMenu()->actions()[4]->trigger();
  ASSERT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->Pop3PageFrame->lblHintSpeedUpDetail->text().toStdString(), "75.00%");
  form_->close();
  EXPECT_FALSE(dlg->isVisible());
}

}  // namespace
