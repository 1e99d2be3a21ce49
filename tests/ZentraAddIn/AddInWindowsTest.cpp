// What the add-in puts into the mail program's windows: the main window's
// command bar with its stored place, the context-menu commands of 2003 and
// 2007, and the ribbon's callbacks of 2010 called by name.
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "AddIn.h"
#include "ApplicationInfo.h"
#include "PlugInTestSupport.h"
#include "RegistryStore.h"
#include "StartTavrin.h"
#include "WindowSystem.h"

using olk::TSimCommandBar;
using olk::TSimOutlook;

namespace {

// English captions; the ampersand marks the access-key letter.
const char* const kReport = "Repor&t Spam";
const char* const kRecall = "R&ecall Mail";
// Captions for language 2052, with the same access keys in brackets.
const char* const kReportZh = "举报垃圾邮件(&T)";
const char* const kRecallZh = "撤回邮件(&E)";

// Each test gets a fresh plug-in environment, which supplies the settings file, the log and a
// scratch path.
class AddInWindowsTest : public ::testing::Test {
 protected:
  TPlugInEnvironment env_;
};

// One session of the mail program with the add-in connected.
struct TSession {
  // Language 1033 is the default for the English cases; a failed connection is reported, but the
  // session is still built.
  TSession(const char* version, int32_t languageId = 1033) : outlook(version, languageId) {
    EXPECT_EQ(Connect(outlook, addIn), S_OK);
  }
  // Windows are closed before disconnection, so a window's close is journaled while the add-in is
  // still connected; a test that disconnected itself clears addIn, which skips the second
  // OnDisconnection.
  ~TSession() {
    for (auto& explorer : outlook.Explorers()) outlook.CloseExplorer(*explorer);
    for (auto& inspector : outlook.Inspectors()) outlook.CloseInspector(*inspector);
    if (addIn) {
      EXPECT_EQ(addIn->OnDisconnection(0), S_OK);
    }
  }
  TSimOutlook outlook;
  TRefPtr<olk::IDTExtensibility2> addIn;
};

// Copies the bar's five placement fields into a TCmdBarPos, so the bar compares directly with what
// the settings store reads and writes.
TCmdBarPos BarPlace(const TSimCommandBar& bar) {
  TCmdBarPos pos;
  pos.Position = bar.Position;
  pos.Rowindex = bar.RowIndex;
  pos.Top = bar.Top;
  pos.Left = bar.Left;
  pos.Visible = bar.Visible;
  return pos;
}

TEST_F(AddInWindowsTest, TheCommandBarReopensWhereTheUserLeftIt) {
  // Both of these versions use command bars.
  for (const char* version : {"11.0.8303", "12.0.6423.1000"}) {
    SCOPED_TRACE(version);
    // The result is ignored because there may be no settings file yet.
    std::remove(env_.SettingsFile().c_str());
    TCmdBarPos defaults;  // top, row 5
    {
      TSession session(version);
      auto bar = FindBar(*session.outlook.ActiveExplorer(), "Tavrin");
      ASSERT_TRUE(bar);
      EXPECT_EQ(BarPlace(*bar), defaults);
      EXPECT_EQ(bar->Protection, 1);
      // The user moves it to the left edge and hides it.
      bar->Position = olk::msoBarLeft;
      bar->RowIndex = 2;
      bar->Top = 140;
      bar->Left = 3;
      bar->Visible = false;
    }
    // Ending the session stores the bar's place, so the settings read back the user's move: left
    // edge, row 2, top 140, left 3, hidden.
    TCmdBarPos moved{olk::msoBarLeft, 2, 140, 3, false};
    EXPECT_EQ(CApplicationInfo().ReadCmdBarPos(), moved);
    {
      TSession session(version);
      auto bar = FindBar(*session.outlook.ActiveExplorer(), "Tavrin");
      ASSERT_TRUE(bar);
      EXPECT_EQ(BarPlace(*bar), moved);
      // The journal belongs to this session's simulated program, so one add means reconnecting
      // made exactly one bar.
      EXPECT_EQ(CountJournal(session.outlook, "bar add Tavrin"), 1);
    }
    // Without the settings file the bar is back at the top, row 5.
    ASSERT_EQ(std::remove(env_.SettingsFile().c_str()), 0);
    {
      TSession session(version);
      auto explorer = session.outlook.ActiveExplorer();
      auto bar = FindBar(*explorer, "Tavrin");
      ASSERT_TRUE(bar);
      EXPECT_EQ(BarPlace(*bar), defaults);
      // Closing the main window deletes the bar while the add-in is still connected; the
      // destructor then finds no explorer left to close.
      session.outlook.CloseExplorer(*explorer);
      EXPECT_EQ(CountJournal(session.outlook, "bar delete Tavrin"), 1);
    }
    // The place stored at that close is the default place the bar reopened with.
    EXPECT_EQ(CApplicationInfo().ReadCmdBarPos(), defaults);
  }
}

TEST_F(AddInWindowsTest, ANewMainWindowGetsItsBarAtOnceUnder2007AndAtItsFirstActivationUnder2003) {
  struct TCase {
    const char* version;
    bool barBeforeActivation;
  };
  // Under 2003 the bar waits for activation, under 2007 it comes with the window, and under 2010
  // there is no command bar at all.
  const TCase cases[] = {{"11.0.8303", false}, {"12.0.6423.1000", true}, {"14.0.4760.1000", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    TSession session(c.version);
    // Only major versions 12 and below get a command bar.
    const bool bars = session.outlook.MajorVersion() <= 12;
    auto second = session.outlook.NewExplorer();
    EXPECT_EQ(FindBar(*second, "Tavrin") != nullptr, c.barBeforeActivation);
    second->RaiseActivate();
    // A second activation must not add a second bar.
    second->RaiseActivate();
    EXPECT_EQ(FindBar(*second, "Tavrin") != nullptr, bars);
    // The two adds are the first window's, made at connection, and the new window's.
    EXPECT_EQ(CountJournal(session.outlook, "bar add Tavrin"), bars ? 2 : 0);
    session.outlook.CloseExplorer(*second);
    // Closing the window removes its bar and releases the add-in's event connections to the window
    // and to its bar collection.
    EXPECT_EQ(FindBar(*second, "Tavrin"), nullptr);
    EXPECT_EQ(second->SinkCount(), 0u);
    EXPECT_EQ(second->Bars().SinkCount(), 0u);
  }
}

TEST_F(AddInWindowsTest, TheStartButtonStartsTheRegisteredTrayProgramOrLogsWhyNot) {
  TSession session("11.0.8303");
  auto bar = FindBar(*session.outlook.ActiveExplorer(), "Tavrin");
  ASSERT_TRUE(bar);
  size_t mark = env_.LogMark();
  // With no App Paths value registered, the click only logs why the program could not be started.
  bar->Controls().List[0]->Click();
  EXPECT_NE(env_.LogSince(mark).find("[ERROR]: StartTavrin: no App Paths value for Tavrin.exe\r\n"), std::string::npos)
      << env_.LogSince(mark);

  const std::string program = env_.Path() + "Tavrin";
  const std::string marker = env_.Path() + "started";
  // A shell script that creates the marker file, so the test can see that the program ran.
  WriteFileText(program, "#!/bin/sh\ntouch \"" + marker + "\"\n");
  ::chmod(program.c_str(), 0700);
  // The empty value name is the key's default value, where the program's path is looked up.
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, kTavrinAppPathKey, "", program));
  bar->Controls().List[0]->Click();
  // The program runs in its own process, so the test waits for the marker instead of checking at
  // once.
  EXPECT_TRUE(WaitFor([&] { return FileExists(marker); }));
}

TEST_F(AddInWindowsTest, The2003ContextMenuGetsBothCommandsOnceHoweverOftenItUpdates) {
  struct TCase {
    const char* name;
    int32_t languageId;
    bool sentByUser;
    int selected;  // mails selected
    const char* report;
    const char* recall;  // null: no commands
    bool reportEnabled, recallEnabled;
  };
  // Sent mail enables recall and received mail enables report; two mails or none get no commands
  // at all.
  const TCase cases[] = {
      {"sent SMTP mail", 1033, true, 1, kReport, kRecall, false, true},
      {"received SMTP mail", 1033, false, 1, kReport, kRecall, true, false},
      {"in Chinese", 2052, true, 1, kReportZh, kRecallZh, false, true},
      {"two mails", 1033, true, 2, nullptr, nullptr, false, false},
      {"nothing selected", 1033, true, 0, nullptr, nullptr, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSession session("11.0.8303", c.languageId);
    TSimOutlook& outlook = session.outlook;
    auto explorer = outlook.ActiveExplorer();
    std::vector<TRefPtr<olk::TSimMailItem>> items;
    for (int i = 0; i < c.selected; ++i)
      items.push_back(c.sentByUser ? SelectSentSmtpMail(outlook) : SelectReceivedSmtpMail(outlook));
    outlook.Select(*explorer, items);
    // The menu as the mail program builds it, locked against customising.
    auto menu = explorer->Bars().RebuildContextMenu();
    const std::vector<std::string> own = Captions(*menu);
    // The add-in has to insert its commands despite this lock and leave the lock as it found it.
    menu->Protection = 3;
    // Six updates in a row must still insert the two commands only once.
    for (int i = 0; i < 6; ++i) explorer->Bars().RaiseOnUpdate();
    std::vector<std::string> expected = own;
    // The commands go in front of the program's own entries.
    if (c.recall) expected.insert(expected.begin(), {c.report, c.recall});
    EXPECT_EQ(Captions(*menu), expected);
    EXPECT_EQ(menu->Protection, 3);
    if (!c.recall) continue;
    EXPECT_EQ(menu->Controls().List[0]->Enabled, c.reportEnabled);
    EXPECT_EQ(menu->Controls().List[1]->Enabled, c.recallEnabled);
    // The report button is temporary, and under 2003 no separator line follows the two commands.
    EXPECT_TRUE(menu->Controls().List[0]->Temporary);
    EXPECT_FALSE(menu->Controls().List[2]->BeginGroup);
    // Across all six updates the add-in lowered the protection only once to make its insertion.
    EXPECT_EQ(CountJournal(outlook, "bar protection Context Menu 0"), 1);
    // Shown again (rebuilt by the mail program): the commands come back once.
    outlook.ShowContextMenu(*explorer, 4);
    menu = explorer->Bars().Find("Context Menu");
    EXPECT_EQ(Captions(*menu).size(), own.size() + 2);
  }
}

TEST_F(AddInWindowsTest, AMainWindowThatOutlivesTheConnectionLosesItsBarAtDisconnectionAndAddsNoCommands) {
  TSimOutlook outlook("11.0.8303", 1033);
  TRefPtr<olk::IDTExtensibility2> addIn;
  ASSERT_EQ(Connect(outlook, addIn), S_OK);
  auto explorer = outlook.ActiveExplorer();
  // A sent mail is selected, so a connected add-in would have offered Recall.
  SelectSentSmtpMail(outlook);
  ASSERT_TRUE(FindBar(*explorer, "Tavrin"));
  ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
  addIn.reset();
  // The bar goes with the connection (its place stored), not with the window.
  EXPECT_EQ(FindBar(*explorer, "Tavrin"), nullptr);
  EXPECT_EQ(CountJournal(outlook, "bar delete Tavrin"), 1);
  // The add-in released its event connections to the window that stays open.
  EXPECT_EQ(explorer->SinkCount(), 0u);
  EXPECT_EQ(explorer->Bars().SinkCount(), 0u);
  auto menu = outlook.ShowContextMenu(*explorer, 3);
  ASSERT_TRUE(menu);
  // Once disconnected, the add-in adds nothing to a context menu shown afterwards.
  for (const std::string& caption : Captions(*menu)) EXPECT_NE(caption, kRecall);
  outlook.CloseExplorer(*explorer);
  // Closing the window later makes no second delete, because the bar is already gone.
  EXPECT_EQ(CountJournal(outlook, "bar delete Tavrin"), 1);
}

// Connect, disconnect and connect again in one session of the mail program:
// the second connection finds clean windows and makes one of everything.
TEST_F(AddInWindowsTest, ConnectDisconnectConnectLeavesNoStaleWindowObjectsOrBars) {
  for (const char* version : {"11.0.8303", "12.0.6423.1000", "14.0.4760.1000"}) {
    SCOPED_TRACE(version);
    TSimOutlook outlook(version, 1033);
    // Under 2010 there are no bars and no event connection to the main window.
    const bool bars = outlook.MajorVersion() <= 12;
    auto explorer = outlook.ActiveExplorer();
    auto compose = outlook.NewInspector();
    // The compose container's own procedure, taken before any connection, so the test can check
    // that subclassing is undone.
    const TWindowProc ownProc = GetSimWindowProc(compose->Container());
    const size_t logMark = env_.LogMark();
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      TRefPtr<olk::IDTExtensibility2> addIn;
      ASSERT_EQ(Connect(outlook, addIn), S_OK);
      // One bar, one event connection per window, the compose window subclassed once.
      int tavrinBars = 0;
      // Counting by name catches a stale bar from round one left beside the new one.
      for (const auto& bar : explorer->Bars().List) tavrinBars += bar->Name() == "Tavrin" ? 1 : 0;
      EXPECT_EQ(tavrinBars, bars ? 1 : 0);
      EXPECT_EQ(explorer->SinkCount(), bars ? 1u : 0u);
      // The compose window opened before connecting is still set up: one event connection, and
      // subclassed.
      EXPECT_EQ(compose->SinkCount(), 1u);
      EXPECT_NE(GetSimWindowProc(compose->Container()), ownProc);
      compose->RaiseActivate();
      // Activating the window does not add a second connection.
      EXPECT_EQ(compose->SinkCount(), 1u);
      ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
      addIn.reset();
      // Nothing of the connection is left in the windows.
      EXPECT_EQ(FindBar(*explorer, "Tavrin"), nullptr);
      EXPECT_EQ(explorer->SinkCount(), 0u);
      EXPECT_EQ(explorer->Bars().SinkCount(), 0u);
      EXPECT_EQ(compose->SinkCount(), 0u);
      // Disconnection restores the compose window's original procedure.
      EXPECT_EQ(GetSimWindowProc(compose->Container()), ownProc);
      // The event connections to both window collections are released too.
      EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), 0u);
      EXPECT_EQ(outlook.Application().Inspectors->Sinks.Count(), 0u);
    }
    EXPECT_EQ(CountJournal(outlook, "bar add Tavrin"), bars ? 2 : 0);
    EXPECT_EQ(CountJournal(outlook, "bar delete Tavrin"), bars ? 2 : 0);
    // Every window object made was destroyed again.
    const std::string log = env_.LogSince(logMark);
    // Each creation logs the class name and each destruction logs the name after a tilde, so equal
    // counts mean no object outlived its connection.
    for (const char* name : {"COlkExplorer", "COlkInspector", "COlkCmdBar"}) {
      auto count = [&log](const std::string& entry) {
        int n = 0;
        // Because the tilde follows the "[INFO~]: " prefix directly, a creation entry never
        // matches inside a destruction entry.
        for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++n;
        return n;
      };
      EXPECT_EQ(count(std::string("[INFO~]: ") + name + "\r\n"), count(std::string("[INFO~]: ~") + name + "\r\n"))
          << name;
    }
    // Closed last, so both rounds share one compose window.
    outlook.CloseInspector(*compose);
  }
}

TEST_F(AddInWindowsTest, The2007ContextMenuGetsBothCommandsAboveALineAtEachShowing) {
  TSession session("12.0.6423.1000");
  TSimOutlook& outlook = session.outlook;
  auto explorer = outlook.ActiveExplorer();
  SelectSentSmtpMail(outlook);
  // Under 2007 the commands are added at each showing of the menu.
  auto first = outlook.ShowContextMenu(*explorer);
  ASSERT_TRUE(first);
  auto captions = Captions(*first);
  ASSERT_GE(captions.size(), 3u);
  EXPECT_EQ(captions[0], kReport);
  EXPECT_EQ(captions[1], kRecall);
  // Here a separator line starts at the program's first own entry, unlike under 2003.
  EXPECT_TRUE(first->Controls().List[2]->BeginGroup);
  // For sent mail, report is disabled and recall enabled, as under 2003.
  EXPECT_FALSE(first->Controls().List[0]->Enabled);
  EXPECT_TRUE(first->Controls().List[1]->Enabled);
  auto oldRecall = first->Controls().List[1];
  EXPECT_EQ(oldRecall->SinkCount(), 1u);
  // The next showing's buttons replace the previous ones.
  auto second = outlook.ShowContextMenu(*explorer);
  EXPECT_EQ(Captions(*second).size(), captions.size());
  // The previous showing's recall button lost its event connection when the next showing's buttons
  // were made.
  EXPECT_EQ(oldRecall->SinkCount(), 0u);
  EXPECT_EQ(second->Controls().List[1]->SinkCount(), 1u);
  // A mail whose account is not SMTP gets no commands.
  auto item = SelectReceivedSmtpMail(outlook);
  item->SetProp(olk::PR_RECEIVED_BY_ADDRTYPE_W, u"EX");
  auto third = outlook.ShowContextMenu(*explorer);
  EXPECT_EQ(Captions(*third).size(), captions.size() - 2);
  // One menu object for the process, gone with the connection.
  EXPECT_EQ(session.addIn->OnDisconnection(0), S_OK);
  session.addIn.reset();
  std::string log = env_.Log();
  // The log holds exactly one creation of the menu object, with its destruction after it, across
  // three showings and the disconnection.
  size_t made = log.find("[INFO~]: CMailItemContextMenu\r\n");
  ASSERT_NE(made, std::string::npos);
  EXPECT_EQ(log.find("[INFO~]: CMailItemContextMenu\r\n", made + 1), std::string::npos);
  EXPECT_NE(log.find("[INFO~]: ~CMailItemContextMenu\r\n", made), std::string::npos);
}

TEST_F(AddInWindowsTest, ContextMenuClicksRunTheirCommand) {
  struct TCase {
    const char* version;
    size_t button;  // 0 report, 1 recall
    const char* text;
  };
  const TCase cases[] = {
      {"11.0.8303", 1, "Please start Tavrin to support recalling mail"},
      {"11.0.8303", 0, "Please start Tavrin to support reporting spam"},
      {"12.0.6423.1000", 1, "Please start Tavrin to support recalling mail"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.text);
    TSession session(c.version);
    auto explorer = session.outlook.ActiveExplorer();
    SelectSentSmtpMail(session.outlook);
    auto menu = session.outlook.ShowContextMenu(*explorer, 2);
    ASSERT_TRUE(menu);
    ASSERT_GE(menu->Controls().List.size(), 2u);
    // The tray program is not running: the command says so.
    menu->Controls().List[c.button]->Click();
    std::string text;
    EXPECT_TRUE(FindBox("ZentraAddInInfoBox", &text));
    EXPECT_EQ(text, c.text);
    CloseBoxes();
  }
}

TEST_F(AddInWindowsTest, RibbonCallbacksAreFoundByNameAndAnswerForTheActiveWindow) {
  TSession session("14.0.4760.1000");
  TSimOutlook& outlook = session.outlook;
  IInterface* addIn = session.addIn.get();
  SelectSentSmtpMail(outlook);
  struct TCase {
    const char* name;
    const char* control;
    int32_t result;
  };
  // Results are -1 for yes and 0 for no: a sent mail shows both buttons, enables recall and
  // disables report. Name lookup ignores case, as the lower-case row shows.
  const TCase cases[] = {
      {"OnGetMailButtonVisable", "Button_RecallMail", -1},
      {"OnGetMailButtonVisable", "Button_ReportMail", -1},
      {"ongetmailbuttonvisable", "Button_ReportMail", -1},
      {"OnGetMailButtonEnabled", "Button_RecallMail", -1},
      {"OnGetMailButtonEnabled", "Button_ReportMail", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.control);
    TVariant result;
    ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, c.name, c.control, &result), S_OK);
    EXPECT_EQ(result.kind, TVariant::vtInt);
    EXPECT_EQ(result.intValue, c.result);
  }
  // The spelling of the ribbon documents only.
  TVariant ignored;
  // Only the misspelled name exists, so the correct spelling is an unknown name.
  EXPECT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnGetMailButtonVisible", "Button_RecallMail", &ignored),
            DISP_E_UNKNOWNNAME);
  // Member ids as the type library numbers them.
  auto dispatch = session.addIn.As<IDispatch>();
  const std::pair<const char*, DISPID> ids[] = {{"OnClickMailButton", 1},
                                                {"OnGetMailButtonVisable", 2},
                                                {"OnGetMailButtonEnabled", 3},
                                                {"OnClickStartAssistantButton14", 4},
                                                {"OnGetStartAssistantButtonImage", 5}};
  for (const auto& [name, id] : ids) {
    DISPID got = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(name, &got), S_OK);
    EXPECT_EQ(got, id) << name;
  }
  // Two mails: hidden.
  outlook.Select(*outlook.ActiveExplorer(), {SelectSentSmtpMail(outlook), SelectSentSmtpMail(outlook)});
  TVariant result;
  ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnGetMailButtonVisable", "Button_RecallMail", &result), S_OK);
  EXPECT_EQ(result.intValue, 0);

  // A click runs the command of its button.
  SelectSentSmtpMail(outlook);
  ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnClickMailButton", "Button_RecallMail", nullptr), S_OK);
  std::string text;
  EXPECT_TRUE(FindBox("ZentraAddInInfoBox", &text));
  EXPECT_EQ(text, "Please start Tavrin to support recalling mail");
  CloseBoxes();
  ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnClickMailButton", "Button_ReportMail", nullptr), S_OK);
  EXPECT_TRUE(FindBox("ZentraAddInInfoBox", &text));
  EXPECT_EQ(text, "Please start Tavrin to support reporting spam");
  CloseBoxes();

  // Without an active main window the mail buttons' callbacks fail.
  auto explorer = outlook.ActiveExplorer();
  // With no active main window, each mail callback returns E_FAIL, logs a failure and shows no
  // box; the window is put back afterwards so the session can close it.
  outlook.Application().Active.reset();
  for (const char* name : {"OnClickMailButton", "OnGetMailButtonVisable", "OnGetMailButtonEnabled"}) {
    size_t mark = env_.LogMark();
    EXPECT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, name, "Button_RecallMail", nullptr), E_FAIL) << name;
    EXPECT_NE(env_.LogSince(mark).find("FAILED!! GetLastError: "), std::string::npos) << name;
  }
  EXPECT_FALSE(FindBox("ZentraAddInInfoBox"));
  outlook.Application().Active = explorer;
}

TEST_F(AddInWindowsTest, TheStartButtonOfTheRibbonHasTheIconAndStartsTheTrayProgram) {
  TSession session("14.0.4760.1000");
  IInterface* addIn = session.addIn.get();
  TVariant result;
  ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnGetStartAssistantButtonImage", "Button_StartAssistant", &result),
            S_OK);
  ASSERT_EQ(result.kind, TVariant::vtInterface);
  auto picture = result.object.As<olk::IPictureDisp>();
  ASSERT_TRUE(picture);
  int32_t width = 0, height = 0;
  std::string png;
  ASSERT_EQ(picture->get_Width(&width), S_OK);
  ASSERT_EQ(picture->get_Height(&height), S_OK);
  ASSERT_EQ(picture->get_Png(&png), S_OK);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // The image holds PNG data, checked by the letters that follow the signature's first byte.
  EXPECT_EQ(png.substr(1, 3), "PNG");

  size_t mark = env_.LogMark();
  // The ribbon's start button behaves like the bar's: with no App Paths value, an error is logged.
  EXPECT_EQ(TSimOutlook::InvokeRibbonCallback(addIn, "OnClickStartAssistantButton14", "Button_StartAssistant", nullptr),
            S_OK);
  EXPECT_NE(env_.LogSince(mark).find("[ERROR]: StartTavrin: no App Paths value for Tavrin.exe\r\n"), std::string::npos);
}

TEST_F(AddInWindowsTest, RibbonDocumentsAreHandedOutByRibbonId) {
  TSession session("14.0.4760.1000");
  auto ribbon = session.addIn.As<olk::IRibbonExtensibility>();
  ASSERT_TRUE(ribbon);
  struct TCase {
    const char* ribbonId;
    const char* holds;  // null: no document
  };
  // The explorer document carries the report caption escaped for XML; the read and compose windows
  // get their own tabs; any other id gets no document.
  const TCase cases[] = {{"Microsoft.Outlook.Explorer", "Repor&amp;t Spam"},
                         {"Microsoft.Outlook.Mail.Read", "TabReadMessage"},
                         {"Microsoft.Outlook.Mail.Compose", "TabNewMailMessage"},
                         {"Microsoft.Outlook.Contact", nullptr},
                         {"", nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ribbonId);
    // Seeded with text, so an empty result shows the output was cleared rather than left alone.
    std::string xml = "before";
    ASSERT_EQ(ribbon->GetCustomUI(c.ribbonId, &xml), S_OK);
    if (c.holds)
      EXPECT_NE(xml.find(c.holds), std::string::npos) << xml;
    else
      EXPECT_TRUE(xml.empty());
  }
}

}  // namespace
