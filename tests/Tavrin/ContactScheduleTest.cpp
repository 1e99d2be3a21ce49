// The tray program's contact sync schedule against a real zentra-sim: an
// account with a stored password synced on the account tick on its own
// thread, the change count in the tray tip, a refused password warned once,
// Reset Contacts starting over (and refused while a sync runs), and
// shut-down waiting for a running sync.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMenu>
#include <filesystem>
#include <iostream>

#include "AccountThreadList.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "MainForm.h"
#include "RegistryStore.h"
#include "ShellTestSupport.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

class ContactScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(SimProgram()) || !FileExists(BinDir() + "/libEaslink.so")) GTEST_SKIP() << "zentra-sim or Easlink not built";
    OpenLogAt(GetLogFileName());
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    SetMachineHivePath(dir_.Path() + "HKLM.ini");
    ClearAccounts();
    ASSERT_TRUE(EnsureEaslinkRegistered(BinDir() + "/libEaslink.so"));
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim")) << sim_.Output();
    TIniFile endpoints, settings;
    endpoints.LoadFromFile(sim_.StateDir() + "/endpoints.ini");
    settings.WriteString("Service", "ActiveSyncHost", endpoints.ReadString("Service", "ActiveSyncHost", ""));
    settings.WriteString("Service", "CaFile", endpoints.ReadString("Service", "CaFile", ""));
    settings.WriteString("Proxy", "SettingType", "0");
    // The first start's usage report notice was shown before.
    settings.WriteString("FirstStart", "UsageReport", "1");
    ASSERT_TRUE(settings.SaveToFile(GetIniFileName()));
  }
  void TearDown() override {
    form_.reset();
    if (sim_.Running()) {
      EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
    }
    ClearAccounts();
    SetMachineHivePath("");
    SetLangFileName("");
    if (HasFailure()) std::cout << ReadFileText(GetLogFileName());
    CloseLog();
  }
  void Create() {
    TMainFormDeps deps;
    deps.messageBoxes = &boxes_;
    deps.createTrayIcon = [this] { return std::make_unique<TFakeTray>(tray_); };
    deps.createServers = [](std::function<void()>) { return std::unique_ptr<IAcceleratingServers>(); };
    deps.isOutlookRunning = [] { return true; };
    deps.cardDavPort = 0;  // any free port, never the built-in one
    form_ = std::make_unique<TMainForm>(std::move(deps));
  }
  bool LogHas(const std::string& text) { return ReadFileText(GetLogFileName()).find(text) != std::string::npos; }
  int LogCount(const std::string& text) {
    std::string log = ReadFileText(GetLogFileName());
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  TTestDir dir_;
  TSimProcess sim_;
  TFakeMessageBoxes boxes_;
  TTrayRecord tray_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(ContactScheduleTest, StoredPasswordSyncsOnTheTickAndResetStartsOver) {
  Create();
  AddAccountPassword("demo@zentra.example", "demo");
  form_->Store()->SetAccountPassword("demo@zentra.example", "demo");
  form_->AccountTimerTick();
  // 3 personal contacts and 5 colleagues (in 4 departments, one in two):
  // the tip counts the 8 people.
  ASSERT_TRUE(QtWaitFor([&] { return form_->Store()->GetContactCount() == 8; }, std::chrono::seconds(30)));
  ASSERT_TRUE(QtWaitFor([&] { return !tray_.tips.empty() && tray_.tips.back() == "Tavrin\r\nContacts synced: 8"; }))
      << (tray_.tips.empty() ? "" : tray_.tips.back());
  EXPECT_TRUE(LogHas("ContactSync>> SyncContacts() finished"));
  EXPECT_TRUE(FileExists(GetDataDir() + "contacts.xml"));
  EXPECT_TRUE(FileExists(GetDataDir() + "sInfo.ini"));
  form_->AccountTimerTick();  // same period: not again, and the finished thread is reaped
  EXPECT_EQ(LogCount(">> SyncContacts() finished"), 1);

  // Reset: Cancel does nothing; OK starts over and the first sync's count comes back.
  form_->Store()->SetContactCount(0);
  boxes_.answers = {TMsgAnswer::Cancel};
  form_->TrayMenu()->actions()[1]->trigger();
  EXPECT_TRUE(FileExists(GetDataDir() + "contacts.xml"));
  boxes_.answers = {TMsgAnswer::Ok};
  form_->TrayMenu()->actions()[1]->trigger();
  EXPECT_TRUE(LogHas("ResetLocalData: demo@zentra.example"));
  ASSERT_TRUE(QtWaitFor([&] { return form_->Store()->GetContactCount() == 8; }, std::chrono::seconds(30)));
  // While that sync's thread is still listed, a second reset is refused.
  form_->StartContactSync("demo@zentra.example", "demo");
  boxes_.answers = {TMsgAnswer::Ok};
  form_->TrayMenu()->actions()[1]->trigger();
  EXPECT_TRUE(LogHas("Reset Contacts refused: a contact sync is running"));
  // The user is told too, not only the log.
  ASSERT_FALSE(tray_.balloons.empty());
  EXPECT_EQ(tray_.balloons.back().Message,
            "Contacts are being synced right now. Choose Reset Contacts again when the sync has finished.");
  EXPECT_EQ(tray_.balloons.back().Title, "Reset Contacts");
  // Shut-down waits for it.
  form_.reset();
  EXPECT_FALSE(IsSyncRunning());
  EXPECT_EQ(LogCount(">> SyncContacts() finished"), 3);
  TContactMgr reloaded(GetDataDir() + "contacts.xml");
  ASSERT_TRUE(reloaded.LoadContacts());
  EXPECT_EQ(reloaded.GetLoadedContactCount(), 3 + 5 + 1);  // one colleague sits in two departments
}

TEST_F(ContactScheduleTest, RefusedPasswordIsWarnedOnce) {
  Create();
  AddAccountPassword("demo@zentra.example", "wrong");
  form_->Store()->SetAccountPassword("demo@zentra.example", "wrong");
  form_->AccountTimerTick();
  ASSERT_TRUE(QtWaitFor([&] { return LogHas(">> SyncContacts() finished"); }, std::chrono::seconds(30)));
  ASSERT_TRUE(QtWaitFor([&] { return form_->CheckAccountErrorTimer().isActive(); }));
  EXPECT_EQ(form_->Store()->GetPendingWarnings(), "demo@zentra.example");
  EXPECT_EQ(form_->Store()->GetWarnedPassword("demo@zentra.example"), "wrong");
  boxes_.answers = {TMsgAnswer::No};
  form_->CheckAccountErrorTimerTick();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_NE(boxes_.asked[0].text.find("demo@zentra.example"), std::string::npos);
  // The next round with the same password warns no more.
  form_->ReSyncTimerTick();
  form_->AccountTimerTick();
  ASSERT_TRUE(QtWaitFor([&] { return LogCount(">> SyncContacts() finished") == 2; }, std::chrono::seconds(30)));
  form_->WaitSyncThreads(std::chrono::milliseconds(-1));
  EXPECT_FALSE(form_->CheckAccountErrorTimer().isActive());
  EXPECT_EQ(form_->Store()->GetPendingWarnings(), "");
  EXPECT_EQ(form_->Store()->GetContactCount(), 0);
}

// A sync that hangs on the server: the next round does not start a second
// sync of the same account, the tip tells a failed sync, and exit ends the
// hanging one at once instead of waiting for the server.
TEST_F(ContactScheduleTest, RunningSyncIsNotDoubledAndExitStopsIt) {
  std::string state = dir_.Path() + "sim";
  WriteFileText(state + "/control", "hang=1\ncommands=Sync\n");
  Create();
  AddAccountPassword("demo@zentra.example", "demo");
  form_->Store()->SetAccountPassword("demo@zentra.example", "demo");
  form_->AccountTimerTick();
  auto hanging = [&] {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(state + "/requests", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      if (ReadFileText(it->path().string()).find("AnswerStatus: 0\n") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(QtWaitFor(hanging, std::chrono::seconds(30)));
  // A new ten-minute round while the account's sync still runs.
  form_->ReSyncTimerTick();
  form_->AccountTimerTick();
  form_->AccountTimerTick();
  EXPECT_EQ(LogCount(">> I am ContactSync"), 1);
  EXPECT_TRUE(IsSyncRunning());
  // Exit: the hanging request is broken off, the sync ends as failed.
  form_.reset();
  EXPECT_FALSE(IsSyncRunning());
  EXPECT_EQ(LogCount(">> SyncContacts() finished"), 1);
  EXPECT_TRUE(LogHas("Contact sync of demo@zentra.example failed"));
}

}  // namespace
