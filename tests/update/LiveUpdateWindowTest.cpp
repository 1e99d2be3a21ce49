// The check, progress and About windows under Qt's offscreen platform,
// against zentra-sim: a newer version is offered, downloaded with progress,
// verified and handed over at the next start; failures leave nothing.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "AppHelpers.h"
#include "CheckLiveUpdateFrm.h"
#include "DoLiveUpdateFrm.h"
#include "FrmAbout.h"
#include "Language.h"
#include "LiveUpdate.h"
#include "LogFile.h"
#include "ServiceSettings.h"
#include "support/SimProcess.h"
#include "TavrinPath.h"
#include "UpdateHandOver.h"
#include "UpdateSignature.h"
#include "support/TestSupport.h"

namespace {

// Runs the Qt event loop in slices of up to 20 ms until done returns true, or returns false once
// timeout has passed. done is tested before each slice, so a condition that is already true
// returns at once without processing events.
bool TurnEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class TAnswerBoxes : public IMessageBoxes {
 public:
  // Answers Yes to every question, so the hand-over below goes ahead without anyone clicking.
  TMsgAnswer Ask(QWidget*, TMsgButtons, TMsgIcon, const std::string&, const std::string&) override {
    return TMsgAnswer::Yes;
  }
};

class LiveUpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    OpenLogAt(dir_.Path() + "Tavrin.log");
    release_ = dir_.Path() + "release.json";
    marker_ = dir_.Path() + "installer-ran";
    WriteRelease("");
    // The simulator serves release_ as its update answer; WriteRelease("") writes a valid newer
    // release before the simulator starts.
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim", {"--update", release_})) << sim_.Output();
    std::string endpoints = sim_.StateDir() + "/endpoints.ini";
    host_ = IniValue(endpoints, "Service", "UpdateHost");
    // The key the downloader and the hand-over check signatures with comes from the simulator's
    // own endpoints file.
    publicKey_ = ResolvePublicKeyPem(IniValue(endpoints, "Service", "UpdatePublicKey"));
    data_ = dir_.Path() + "data/";
    ForceDirs(data_);
    TLiveUpdateContext context;
    // The update code reads its settings through these callbacks on each use. The proxy is off so
    // requests go straight to the local simulator, and the 10 s timeout bounds every request.
    context.updateServer = [this] {
      TUpdateServerSetting s;
      s.host = host_;
      s.proxy.SettingType = PROXY_SETTING_NONE;
      s.timeoutMs = 10000;
      return s;
    };
    context.downloadSetting = [this] {
      TDownloadSetting s;
      s.proxy.SettingType = PROXY_SETTING_NONE;
      s.publicKeyPem = publicKey_;
      s.floorVersion = GetAppVersion();
      s.timeoutMs = 10000;
      return s;
    };
    // Counts stores of the last-check time instead of writing them; AboutWindowInBothLanguages
    // checks that Update stores it once.
    context.storeLastCheckNow = [this] { ++lastCheckStored_; };
    context.dataDir = data_;
    SetLiveUpdateContext(context);
    // Clears any earlier check answer; AutomaticCheckAppearsWithSomethingNewAndAsksOnce shows that
    // a kept answer is reused without asking the server.
    ResetUpdateCheck();
  }
  void TearDown() override {
    // The update windows are closed before the context is emptied and the simulator stopped, so no
    // window is left using either.
    CloseLiveUpdate();
    ResetUpdateCheck();
    SetLiveUpdateContext({});
    sim_.Stop();
    CloseLog();
    SetLangFileName("");
  }
  // A release whose package is a real program leaving a marker when run.
  void WriteRelease(const std::string& extra) {
    // The package is a shell script that writes marker_ when run, so the hand-over can be seen to
    // have run it.
    WriteFileText(dir_.Path() + "package.sh", "#!/bin/sh\necho ran > '" + marker_ + "'\n");
    // extra is inserted before the closing brace, so it must begin with a comma. The description
    // holds a literal backslash-r backslash-n pair once the C++ and JSON escapes are removed; the
    // window shows that pair as a line break.
    WriteFileText(release_, "{\"status\": 1, \"newVersion\": \"99.0.0.0\","
                            " \"description\": \"Tray menu.\\\\r\\\\nFaster sync.\","
                            " \"package\": \"package.sh\"" + extra + "}");
  }
  // Ticks the check window until its check has finished.
  void FinishCheck(TCheckLiveUpdateForm* form) {
    // Calls UpdateUITick directly instead of waiting for the 1000 ms timer, and stops once the
    // form has stopped that timer.
    ASSERT_TRUE(TurnEventsUntil([&] {
      form->UpdateUITick();
      return !form->tmrUpdateUI.isActive();
    }));
  }
  std::string Text(const QString& s) { return s.toStdString(); }

  TTestDir dir_;
  TSimProcess sim_;
  std::string release_, marker_, host_, publicKey_, data_;
  int lastCheckStored_ = 0;
};

TEST_F(LiveUpdateWindowTest, NewerVersionIsOfferedDownloadedAndHandedOver) {
  ShowUpdateCheck(false);
  TCheckLiveUpdateForm* check = GetCheckLiveUpdateForm();
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isVisible());
  EXPECT_EQ(check->size(), QSize(525, 296));
  EXPECT_EQ(Text(check->windowTitle()), GetLangText("TCheckLiveUpdateForm", "FormTitle"));
  EXPECT_EQ(Text(check->lblTitle->text()), GetLangText("TCheckLiveUpdateForm", "CheckingUpdate"));
  EXPECT_FALSE(check->btnUpdate->isEnabled());
  EXPECT_TRUE(check->tmrUpdateUI.isActive());
  EXPECT_EQ(check->tmrUpdateUI.interval(), 1000);
  EXPECT_FALSE(check->chkNoPrompt->isVisible());
  FinishCheck(check);
  EXPECT_EQ(Text(check->lblTitle->text()), GetLangText("TCheckLiveUpdateForm", "NewVersion") + "99.0.0.0");
  // The backslash-r backslash-n pair from the release description arrives here as a single
  // newline.
  EXPECT_EQ(Text(check->mmoUpdateList->toPlainText()), "Tray menu.\nFaster sync.");
  EXPECT_TRUE(check->btnUpdate->isEnabled());
  // The user asked: the request says so.
  EXPECT_NE(ReadFileText(sim_.StateDir() + "/update/000001-CheckForUpdate.xml").find("<RequestType>1</RequestType>"),
            std::string::npos);

  check->btnUpdate->click();
  // Update closes the check window and opens the progress window returned by GetDoLiveUpdateForm.
  ASSERT_TRUE(TurnEventsUntil([] { return GetCheckLiveUpdateForm() == nullptr; })) << "the check window closes";
  TDoLiveUpdateForm* progress = GetDoLiveUpdateForm();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(Text(progress->btnCancel->text()), GetLangText("TDoLiveUpdateForm", "Cancel"));
  EXPECT_TRUE(progress->Timer1.isActive());
  // TimerTick is called directly until the download is no longer running.
  ASSERT_TRUE(TurnEventsUntil([&] {
    progress->TimerTick();
    return !progress->IsDownloading();
  }));
  EXPECT_EQ(progress->prgsbarDownload->value(), 100);
  EXPECT_EQ(Text(progress->lblFinish->text()), GetLangText("TDoLiveUpdateForm", "DownloadComplete"));
  EXPECT_EQ(Text(progress->btnCancel->text()), GetLangText("TDoLiveUpdateForm", "Close"));
  // A finished download leaves the package and its signature under the data folder.
  ASSERT_TRUE(FileExists(data_ + "UpdateAssistant.tmp"));
  ASSERT_TRUE(FileExists(data_ + "UpdateAssistant.tmp.sig"));

  // The next start hands over to the verified installer, which really runs.
  TAnswerBoxes yes;
  THandOverTrust trust{publicKey_, GetAppVersion(), ""};
  // With the trusted key, the running version and Yes to every question, the hand-over reports
  // Ended and the detached package writes the marker.
  EXPECT_EQ(RunUpdateHandOver(data_, trust, yes, LaunchInstallerDetached), THandOverResult::Ended);
  EXPECT_TRUE(WaitFor([&] { return FileExists(marker_); }));
}

TEST_F(LiveUpdateWindowTest, NothingNewOrBrokenAnswers) {
  struct TCase {
    const char* name;
    std::string release;
    bool automatic;
  };
  const TCase cases[] = {
      {"Status 0, asked", "{\"status\": 0}", false},
      {"Status 0, automatic", "{\"status\": 0}", true},
      {"wrong Key, asked", ", \"badKey\": true", false},
      {"wrong Key, automatic", ", \"badKey\": true", true},
      // Offered to every version: the running one again is nothing new.
      {"the running version offered", ", \"offerToAll\": true, \"newVersion\": \"" + GetAppVersion() + "\"", false},
      {"markup as the version", ", \"offerToAll\": true, \"newVersion\": \"<b>99</b>\"", false},
  };
  for (const TCase& c : cases) {
    // Releases beginning with a comma are extras added to the valid release; the others replace
    // the whole answer.
    if (c.release[0] == ',')
      WriteRelease(c.release);
    else
      WriteFileText(release_, c.release);
    // Clears the previous case's answer, so each case asks the simulator again.
    ResetUpdateCheck();
    ShowUpdateCheck(c.automatic);
    TCheckLiveUpdateForm* check = GetCheckLiveUpdateForm();
    ASSERT_NE(check, nullptr) << c.name;
    EXPECT_EQ(check->autoUpdate(), c.automatic) << c.name;
    FinishCheck(check);
    EXPECT_EQ(Text(check->lblTitle->text()), GetLangText("TCheckLiveUpdateForm", "NoNewVersion")) << c.name;
    // The title is plain text, so a version such as <b>99</b> is never rendered as markup.
    EXPECT_EQ(check->lblTitle->textFormat(), Qt::PlainText) << c.name;
    EXPECT_EQ(Text(check->btnCancel->text()), GetLangText("TCheckLiveUpdateForm", "Close")) << c.name;
    EXPECT_FALSE(check->btnUpdate->isEnabled()) << c.name;
    // An automatic check with nothing new never shows a window.
    EXPECT_EQ(check->isVisible(), !c.automatic) << c.name;
    // A hidden automatic window lives on until the program ends.
    CloseLiveUpdate();
    EXPECT_EQ(GetCheckLiveUpdateForm(), nullptr) << c.name;
  }
}

TEST_F(LiveUpdateWindowTest, AutomaticCheckAppearsWithSomethingNewAndAsksOnce) {
  ShowUpdateCheck(true);
  TCheckLiveUpdateForm* check = GetCheckLiveUpdateForm();
  ASSERT_NE(check, nullptr);
  // An automatic check stays hidden until its answer shows something new.
  EXPECT_FALSE(check->isVisible());
  FinishCheck(check);
  EXPECT_TRUE(check->isVisible());
  EXPECT_TRUE(check->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_NE(ReadFileText(sim_.StateDir() + "/update/000001-CheckForUpdate.xml").find("<RequestType>0</RequestType>"),
            std::string::npos);
  check->close();
  ASSERT_TRUE(TurnEventsUntil([] { return GetCheckLiveUpdateForm() == nullptr; }));
  // A later window shows the first answer again without asking the server.
  ShowUpdateCheck(false);
  FinishCheck(GetCheckLiveUpdateForm());
  EXPECT_EQ(Text(GetCheckLiveUpdateForm()->lblTitle->text()),
            GetLangText("TCheckLiveUpdateForm", "NewVersion") + "99.0.0.0");
  EXPECT_FALSE(FileExists(sim_.StateDir() + "/update/000002-CheckForUpdate.xml"));
}

TEST_F(LiveUpdateWindowTest, FailedDownloadsAreReportedAndLeaveNothing) {
  for (const char* fault : {"tampered", "cut", "oversized"}) {
    WriteRelease(std::string(", \"packageFault\": \"") + fault + "\"");
    ResetUpdateCheck();
    TUpdateInfo info;
    // Checks and downloads without the check window; StartDownload opens the progress window for
    // the offered package.
    RunUpdateCheck(GetLiveUpdateContext().updateServer(), GetAppVersion(), kUpdateRequestUser, info);
    ASSERT_TRUE(info.valid) << fault;
    StartDownload(info.PackageURL, info.NewVersion);
    TDoLiveUpdateForm* progress = GetDoLiveUpdateForm();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(TurnEventsUntil([&] {
      progress->TimerTick();
      return !progress->IsDownloading();
    })) << fault;
    EXPECT_EQ(Text(progress->lblFinish->text()), GetLangText("TDoLiveUpdateForm", "DownloadFailed")) << fault;
    // A failed download resets progress to 0 and removes both the package file and the signature
    // file.
    EXPECT_EQ(progress->prgsbarDownload->value(), 0) << fault;
    EXPECT_EQ(Text(progress->btnCancel->text()), GetLangText("TDoLiveUpdateForm", "Close")) << fault;
    EXPECT_FALSE(FileExists(data_ + "UpdateAssistant.tmp")) << fault;
    EXPECT_FALSE(FileExists(data_ + "UpdateAssistant.tmp.sig")) << fault;
    progress->close();
    // Closing deletes the progress window, so the next fault starts with a new one.
    ASSERT_TRUE(TurnEventsUntil([] { return GetDoLiveUpdateForm() == nullptr; }));
  }
}

TEST_F(LiveUpdateWindowTest, AboutWindowInBothLanguages) {
  // Both language files must give the same layout and their own texts for every label and button.
  for (const char* file : {"enUS.lng", "zhCN.lng"}) {
    SetLangFileName(SourceDir() + "/lang/" + file);
    TFormAbout* about = CreateAboutWindow();
    ShowAboutWindow();
    EXPECT_TRUE(about->isVisible()) << file;
    EXPECT_EQ(Text(about->windowTitle()), GetLangText("TFormAbout", "FormTitle")) << file;
    EXPECT_EQ(Text(about->lblAppName->text()), GetLangText("TFormAbout", "AppName")) << file;
    EXPECT_EQ(Text(about->lblAppVersion->text()), GetLangText("TFormAbout", "AppVersion") + GetAppVersion()) << file;
    EXPECT_EQ(Text(about->lblAppAuthor->text()), GetLangText("TFormAbout", "AppAuthor")) << file;
    EXPECT_EQ(Text(about->btnUpdate->text()), GetLangText("TFormAbout", "Update")) << file;
    EXPECT_EQ(Text(about->btnOk->text()), GetLangText("TFormAbout", "OK")) << file;
    EXPECT_GE(about->width(), 281) << file;
    EXPECT_GE(about->height(), 198) << file;
    // Labels one per row, 50 from the group's left; the buttons below it, Update before OK, right-aligned.
    EXPECT_EQ(about->lblAppName->x(), 50) << file;
    EXPECT_LT(about->lblAppName->y(), about->lblAppVersion->y()) << file;
    EXPECT_LT(about->lblAppVersion->y(), about->lblAppAuthor->y()) << file;
    EXPECT_GE(about->btnUpdate->y(), about->grpAbout->geometry().bottom()) << file;
    EXPECT_LT(about->btnUpdate->x(), about->btnOk->x()) << file;
    // OK's right edge lies between 8 and 15 pixels from the window's right side.
    EXPECT_LE(about->btnOk->geometry().right(), about->width() - 8) << file;
    EXPECT_GT(about->btnOk->geometry().right(), about->width() - 16) << file;
    about->btnOk->click();
    EXPECT_FALSE(about->isVisible()) << file;
  }
  // Update: the check is recorded as asked for, the window closes and the check window shows.
  ShowAboutWindow();
  // Update stores the last-check time once, hides the About window and opens a visible check
  // window marked as user-asked.
  GetAboutWindow()->btnUpdate->click();
  EXPECT_EQ(lastCheckStored_, 1);
  EXPECT_FALSE(GetAboutWindow()->isVisible());
  ASSERT_NE(GetCheckLiveUpdateForm(), nullptr);
  EXPECT_TRUE(GetCheckLiveUpdateForm()->isVisible());
  EXPECT_FALSE(GetCheckLiveUpdateForm()->autoUpdate());
}

TEST(FormatTransferTest, BytesAndRate) {
  // 1536 / 1024 = 1.50 KB of 3072 / 1024 = 3.00 KB, and 1536 bytes over 1.0 s gives 1.50 KB/s. A
  // total of -1 leaves out the total, and with zero bytes and zero seconds only the amount is
  // shown.
  EXPECT_EQ(FormatTransfer(1536, 3072, 1.0), "1.50 KB / 3.00 KB, 1.50 KB/s");
  EXPECT_EQ(FormatTransfer(0, -1, 0), "0.00 B");
  EXPECT_EQ(FormatTransfer(2048, -1, 2.0), "2.00 KB, 1.00 KB/s");
}

}  // namespace
