// The recall and report commands from the main window's point of view:
// visibility and enabled rules, clicks, confirmations, the junk folder and
// what reaches a real pipe server in this process (the requests it hands to
// a recording mail service are checked field by field).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AddInText.h"
#include "ApplicationInfo.h"
#include "BoxTestDriver.h"
#include "CommandTestSupport.h"
#include "ExplorerHelper.h"
#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "PipeTestSupport.h"
#include "SimOutlook.h"
#include "StringUtils.h"
#include "ZentraAddInInfoDialogBox.h"
#include "support/TestSupport.h"

using namespace box_test;

namespace {

// Sender and receiver address of the fixture's mails. SetUp gives this account a password, and
// every request reaching the service is expected to name it.
const std::string kAlice = "alice@zentra.example";
// Registered as a service account without a password; a sent mail from it leaves the recall
// command disabled.
const std::string kNoPassword = "nopass@zentra.example";
// 2024-01-01 12:00 and 06:00 local (UTC+8: 04:00 and 22:00 the day before UTC).
constexpr double kSentOn = 45292.5;
// The two local times are 0.25 day apart (45292.5 − 45292.25), and so are the second counts:
// 1704081600 − 1704060000 = 21600 s = 6 h. Both conversions depend on zone_.
constexpr int32_t kSentSeconds = 1704081600;
constexpr double kReceivedOn = 45292.25;
constexpr int32_t kReceivedSeconds = 1704060000;

// One simulated mail program holds a sent SMTP mail with two recipients and a received mail
// carrying a mail-id header. The pipe server is off by default and only started by tests that need
// it; requests it accepts land in service_.
class RecallReportTest : public ::testing::Test {
 protected:
  // Besides gtest's own call, table tests call this again per case. Each call adds new mails to
  // the store and replaces sent_ and received_, but service_, server_ and the settings file carry
  // over.
  void SetUp() override {
    accounts_.AddAccountPassword(kAlice, "secret");
    accounts_.MarkServiceAccount(kNoPassword, 1);
    ExplorerHelper::SetApplication(outlook_.ApplicationRef());
    explorer_ = outlook_.ActiveExplorer();
    sent_ = outlook_.AddMail("\\\\Mailbox\\Sent Items", "SENT-1");
    sent_->SetSentOn(kSentOn);
    sent_->SetProp(olk::PR_SUBJECT_W, u"Quarterly figures");
    sent_->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
    sent_->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
    sent_->Recipients().AddQuietly("bob@example.org", olk::olTo);
    sent_->Recipients().AddQuietly("carol@example.net", olk::olCC);
    received_ = outlook_.AddMail("\\\\Mailbox\\Inbox", "RECV-1");
    received_->SetReceivedByName("Alice");
    received_->SetSentOn(kReceivedOn);
    received_->SetProp(olk::PR_SUBJECT_W, u"Cheap watches");
    received_->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
    received_->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"spam@spam.example");
    received_->SetProp(olk::PR_RECEIVED_BY_ADDRTYPE_W, u"SMTP");
    received_->SetProp(olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, u"alice@zentra.example");
    // The report flow takes its mail id from this header; tests expect "ZK-77" in the request.
    received_->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, u"Received: x\r\nX-ZK-mid: ZK-77\r\n\r\n");
    // The current folder picks which store's junk folder a report moves to.
    explorer_->CurrentFolder = outlook_.Folder("\\\\Mailbox\\Inbox");
  }
  void TearDown() override {
    // Boxes go before the server stops, and the static application pointer is cleared last so it
    // never outlives outlook_.
    CloseAll();
    StopTray();
    ExplorerHelper::SetApplication(nullptr);
  }

  void StartTray() {
    // Calling it again is harmless. The wait on IsPipeServerReady(0) keeps a following command
    // from racing the server's start; an ASSERT here only leaves this helper.
    if (server_) return;
    server_ = std::make_unique<TOutlookAddinPipeServer>(service_, accounts_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));
  }
  void StopTray() {
    if (!server_) return;
    server_->Stop();
    server_.reset();
    // Waiting until the server no longer reports ready means the next command sees the tray
    // program as gone.
    ASSERT_TRUE(WaitFor([] { return !IsPipeServerReady(0); }));
  }
  void SetTray(bool running) {
    if (running)
      StartTray();
    else
      StopTray();
  }
  void Select(const std::vector<TRefPtr<olk::TSimMailItem>>& items) { outlook_.Select(*explorer_, items); }
  ExplorerHelper Helper() { return ExplorerHelper(TRefPtr<olk::IExplorer>(explorer_.get())); }
  // Exact line match, unlike CountJournal's substring search.
  bool JournalHas(const std::string& line) const {
    for (const std::string& l : outlook_.Journal())
      if (l == line) return true;
    return false;
  }
  std::string SettingsText() const { return ReadFileText(CApplicationInfo().FileName()); }
  // AddRef returns the count after its own reference, so 1 is subtracted. Example: an object held
  // twice makes AddRef return 3, and this returns 2.
  static int RefCount(IInterface* object) {
    uint32_t count = object->AddRef();
    object->Release();
    return static_cast<int>(count) - 1;
  }

  TTestDir dir_;
  // Pins local time so the SentOn values convert to kSentSeconds and kReceivedSeconds.
  TScopedTimeZone zone_{"Asia/Shanghai"};
  olk::TSimOutlook outlook_{"14.0.4760.1000", 1033};
  TRefPtr<olk::TSimExplorer> explorer_;
  TRefPtr<olk::TSimMailItem> sent_;
  TRefPtr<olk::TSimMailItem> received_;
  TAccountList accounts_;
  TRefPtr<pipetest::TRecordingMailService> service_ = MakeRef<pipetest::TRecordingMailService>();
  std::unique_ptr<TOutlookAddinPipeServer> server_;
};

// Each row fixes visibility and the two enabled states separately. Rows that differ only in the
// tray flag expect the same results, so a stopped tray program does not disable the buttons.
TEST_F(RecallReportTest, VisibilityAndEnabledRules) {
  struct TCase {
    const char* name;
    std::function<void()> arrange;
    bool tray;
    bool visible, recallEnabled, reportEnabled;
  };
  auto selectSent = [this] { Select({sent_}); };
  auto selectReceived = [this] { Select({received_}); };
  const TCase cases[] = {
      {"nothing selected", [this] { Select({}); }, true, false, false, false},
      {"two mails selected", [this] { Select({sent_, received_}); }, true, false, false, false},
      {"a folder selected",
       [this] {
         // Replaces the selection with a folder object, so the selection has one item that is not
         // a mail.
         explorer_->Selection->Items.clear();
         explorer_->Selection->Items.emplace_back(static_cast<olk::IMAPIFolder*>(outlook_.Folder("\\\\Mailbox\\Inbox").get()));
       },
       true, false, false, false},
      {"sent SMTP mail, account valid", selectSent, true, true, true, false},
      {"sent SMTP mail, tray program not running", selectSent, false, true, true, false},
      {"sent SMTP mail, account without password",
       [this] {
         sent_->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"nopass@zentra.example");
         Select({sent_});
       },
       true, true, false, false},
      {"received SMTP mail", selectReceived, true, true, false, true},
      {"received SMTP mail, tray program not running", selectReceived, false, true, false, true},
      {"received mail of an Exchange account",
       [this] {
         received_->SetProp(olk::PR_RECEIVED_BY_ADDRTYPE_W, u"EX");
         Select({received_});
       },
       true, false, false, true},
      {"address type in lower case",
       [this] {
         sent_->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"smtp");
         Select({sent_});
       },
       true, false, true, false},
      {"not sent yet",
       [this] {
         sent_->SetSent(false);
         Select({sent_});
       },
       true, false, true, false},
      {"Sent cannot be read", [this] { outlook_.FailMember("MailItem.get_Sent"); Select({sent_}); }, true, false,
       true, false},
      {"no sender address", [this] { sent_->RemoveProp(olk::PR_SENDER_EMAIL_ADDRESS_W); Select({sent_}); }, true,
       true, false, false},
      {"no address type", [this] { sent_->RemoveProp(olk::PR_SENDER_ADDRTYPE_W); Select({sent_}); }, true, false,
       true, false},
      {"sender unknown: ReceivedByName fails",
       [this] { outlook_.FailMember("MailItem.get_ReceivedByName"); Select({sent_}); }, true, false, false, false},
      {"selection fails", [this] { outlook_.FailMember("Explorer.get_Selection"); Select({sent_}); }, true, false,
       false, false},
      {"selection count fails", [this] { outlook_.FailMember("Selection.get_Count"); Select({sent_}); }, true, false,
       false, false},
      {"selected item fails", [this] { outlook_.FailMember("Selection.Item"); Select({sent_}); }, true, false, false,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row fresh mails; the failures of the previous row are cleared on the next line
    // before arrange sets new ones.
    SetUp();
    outlook_.ClearFailures();
    c.arrange();
    // Set after arrange, so a row's own setup never runs with the wrong tray state.
    SetTray(c.tray);
    ExplorerHelper helper = Helper();
    EXPECT_EQ(helper.IsMailButtonVisible(), c.visible);
    // true asks about recall and false about report, matching the table's columns.
    EXPECT_EQ(helper.IsMailButtonEnabled(true), c.recallEnabled);
    EXPECT_EQ(helper.IsMailButtonEnabled(false), c.reportEnabled);
  }
  // Only state is queried in this test, so no row may reach the service.
  EXPECT_EQ(service_->Count(), 0u);
}

TEST_F(RecallReportTest, RecallOfASentMailReachesTheTrayProgramFieldByField) {
  StartTray();
  Select({sent_});
  Helper().RecallSelectedMail();
  QDialog* box = OpenBox("RecallConfirmation");
  ASSERT_TRUE(box);
  // The box is owned by the explorer's window, which the OnConnection path does not supply, so the
  // command must fetch it.
  EXPECT_EQ(box->property("ownerWindow").toULongLong(), explorer_->Window());
  EXPECT_TRUE(box->findChild<QLabel*>("QuestionText")->text().endsWith("Mail subject : Quarterly figures"));
  EXPECT_EQ(service_->Count(), 0u);  // nothing before the answer
  Click(box, "OkButton");
  FlushDeletes();
  EXPECT_EQ(LiveBoxes("RecallConfirmation"), 0);

  auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].recall);
  EXPECT_EQ(requests[0].account, kAlice);
  EXPECT_EQ(requests[0].password, "secret");
  ASSERT_TRUE(requests[0].recalls);
  ASSERT_EQ(requests[0].recalls->Count(), 1);
  const TMailRecallInfo* info = requests[0].recalls->Get(0);
  // Recipients keep their order across kinds: the To recipient comes before the CC one.
  EXPECT_EQ(info->GetRecipients(), (std::vector<std::string>{"bob@example.org", "carol@example.net"}));
  EXPECT_EQ(info->GetSubject(), "Quarterly figures");
  // The send time arrives as seconds (see kSentSeconds), not as the mail program's day count.
  EXPECT_EQ(info->GetSendTime(), kSentSeconds);
  EXPECT_EQ(info->GetMessageId(), "outlook");  // the add-in sends none
  // Not ticked: the box keeps being asked for.
  EXPECT_NE(SettingsText().find("recall=1"), std::string::npos) << SettingsText();
  EXPECT_TRUE(CApplicationInfo().ReadPrompt("recall"));
}

// The tick is stored only when the answer is OK, and only under its own command's key. The second
// recall skips the box but still sends.
TEST_F(RecallReportTest, TickedBoxWritesZeroAndTheNextRecallSendsWithoutAsking) {
  StartTray();
  Select({sent_});
  Helper().RecallSelectedMail();
  QDialog* box = OpenBox("RecallConfirmation");
  ASSERT_TRUE(box);
  box->findChild<QCheckBox*>("NoPromptCheckBox")->setChecked(true);
  Click(box, "OkButton");
  FlushDeletes();
  EXPECT_NE(SettingsText().find("recall=0"), std::string::npos) << SettingsText();
  EXPECT_EQ(SettingsText().find("report="), std::string::npos) << SettingsText();
  ASSERT_EQ(service_->Count(), 1u);

  Helper().RecallSelectedMail();
  EXPECT_EQ(LiveBoxes("RecallConfirmation"), 0);
  ASSERT_EQ(service_->Count(), 2u);
  EXPECT_EQ(service_->Requests()[1].recalls->Get(0)->GetSubject(), "Quarterly figures");
  // Report still asks.
  Select({received_});
  Helper().ReportSelectedMail();
  EXPECT_TRUE(OpenBox("ReportConfirmation"));
  EXPECT_EQ(service_->Count(), 2u);
}

TEST_F(RecallReportTest, CancelOrClosingSendsAndWritesNothing) {
  StartTray();
  struct TCase {
    const char* name;
    bool report;
    bool useCancelButton;
  };
  const TCase cases[] = {{"recall, No", false, true},
                         {"recall, closed", false, false},
                         {"report, No", true, true},
                         {"report, closed", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Select({c.report ? received_ : sent_});
    if (c.report)
      Helper().ReportSelectedMail();
    else
      Helper().RecallSelectedMail();
    const char* name = c.report ? "ReportConfirmation" : "RecallConfirmation";
    QDialog* box = OpenBox(name);
    ASSERT_TRUE(box);
    // Ticked on purpose: a No or a close must not store the tick, so afterwards no settings file
    // exists at all.
    box->findChild<QCheckBox*>("NoPromptCheckBox")->setChecked(true);
    if (c.useCancelButton)
      Click(box, "CancelButton");
    else
      box->close();
    FlushDeletes();
    EXPECT_EQ(LiveBoxes(name), 0);
  }
  EXPECT_EQ(service_->Count(), 0u);
  EXPECT_FALSE(FileExists(CApplicationInfo().FileName()));
  // A refused report must not move the mail either.
  EXPECT_FALSE(JournalHas("move RECV-1 from \\\\Mailbox\\Inbox to \\\\Mailbox\\Junk E-mail"));
}

TEST_F(RecallReportTest, TrayProgramNotRunningShowsTheInformationBoxAndSendsNothing) {
  struct TCase {
    bool report;
    int textId;
  };
  for (const TCase& c : {TCase{false, atNoTavrinRecall}, TCase{true, atNoTavrinReport}}) {
    SCOPED_TRACE(c.textId);
    Select({c.report ? received_ : sent_});
    ExplorerHelper helper = Helper();
    // The button is still enabled with no tray program; the check happens at the click and shows
    // the information box instead of a question.
    EXPECT_TRUE(helper.IsMailButtonEnabled(!c.report));
    if (c.report)
      helper.ReportSelectedMail();
    else
      helper.RecallSelectedMail();
    QDialog* box = OpenBox("ZentraAddInInfoBox");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(c.textId));
    EXPECT_EQ(box->property("ownerWindow").toULongLong(), explorer_->Window());
    EXPECT_EQ(LiveBoxes("RecallConfirmation") + LiveBoxes("ReportConfirmation"), 0);
    Click(box, "OkButton");
    FlushDeletes();
  }
  // Started afterwards, the tray program has been asked nothing.
  StartTray();
  EXPECT_EQ(server_->ClientsServed(), 0);
  EXPECT_EQ(service_->Count(), 0u);
  EXPECT_FALSE(JournalHas("move RECV-1 from \\\\Mailbox\\Inbox to \\\\Mailbox\\Junk E-mail"));
}

TEST_F(RecallReportTest, ReportMovesTheMailToTheJunkFolderAndReportsIt) {
  StartTray();
  Select({received_});
  Helper().ReportSelectedMail();
  QDialog* box = OpenBox("ReportConfirmation");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->findChild<QLabel*>("QuestionText")->text().endsWith("Mail subject : Cheap watches"));
  Click(box, "OkButton");
  FlushDeletes();
  EXPECT_TRUE(JournalHas("move RECV-1 from \\\\Mailbox\\Inbox to \\\\Mailbox\\Junk E-mail"));
  // The moved mail is a new item; the one selected is stale.
  EXPECT_TRUE(received_->Stale());
  EXPECT_EQ(outlook_.FindMail("RECV-1")->Folder()->Path(), "\\\\Mailbox\\Junk E-mail");
  EXPECT_EQ(LiveBoxes("ZentraAddInInfoBox"), 0);
  auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].recall);
  EXPECT_EQ(requests[0].account, kAlice);
  EXPECT_EQ(requests[0].password, "secret");
  ASSERT_TRUE(requests[0].reports);
  ASSERT_EQ(requests[0].reports->Count(), 1);
  EXPECT_EQ(requests[0].reports->Get(0)->GetMailId(), "ZK-77");
  EXPECT_EQ(requests[0].reports->Get(0)->GetReportType(), 5);
  // Uses the mail's SentOn converted to seconds (kReceivedSeconds).
  EXPECT_EQ(requests[0].reports->Get(0)->GetReceiveTime(), kReceivedSeconds);
  EXPECT_NE(SettingsText().find("report=1"), std::string::npos) << SettingsText();
}

TEST_F(RecallReportTest, MailIdFromTheHeadersDecidesWhatIsReported) {
  StartTray();
  // Prompt off, so each click goes straight to parsing and sending with no confirmation to answer.
  ASSERT_TRUE(CApplicationInfo().WritePrompt("report", false));
  struct TCase {
    const char* name;
    std::u16string headers;  // empty: no headers property
    const char* mailId;      // null: nothing reported
    int shownText;           // the box telling why nothing was reported (0: none)
  };
  // The header name matches in any case and blanks around the colon and the id are trimmed. A
  // blank id counts as missing, while a stray character before the colon, a missing line end or
  // absent headers make the mail unreadable.
  const TCase cases[] = {
      {"lower-case name, blank, colon, two blanks, id, blank", u"From: a\r\nx-zk-mid :  ZK-1 \r\n\r\n", "ZK-1", 0},
      {"upper-case name", u"X-ZK-MID: ZK-2\n", "ZK-2", 0},
      {"no such header", u"From: a\r\nSubject: b\r\n\r\n", nullptr, atReportNoMailId},
      {"blank id", u"X-ZK-mid:  \r\n", nullptr, atReportNoMailId},
      {"other character before the colon", u"X-ZK-mid-x: ZK-3\r\n", nullptr, atReportUnreadable},
      {"no line end after the id", u"X-ZK-mid: ZK-4", nullptr, atReportUnreadable},
      {"no headers at all", u"", nullptr, atReportUnreadable},
  };
  // service_ survives SetUp, so its request count grows across rows; before keeps the running
  // total.
  size_t before = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh mail in the inbox
    if (c.headers.empty())
      received_->RemoveProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W);
    else
      received_->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, c.headers);
    Select({received_});
    Helper().ReportSelectedMail();
    EXPECT_EQ(LiveBoxes("ReportConfirmation"), 0);
    auto requests = service_->Requests();
    // Grows by exactly one only for rows that yield an id.
    ASSERT_EQ(requests.size(), before + (c.mailId ? 1 : 0));
    if (c.mailId) {
      EXPECT_EQ(requests.back().reports->Get(0)->GetMailId(), c.mailId);
    }
    before = requests.size();
    // A mail that cannot be reported is said so and stays where it was.
    QDialog* box = OpenBox("ZentraAddInInfoBox");
    // A refused report keeps the mail in the Inbox with a live reference; a sent one has moved it,
    // so the reference is stale.
    if (c.shownText) {
      ASSERT_TRUE(box);
      EXPECT_EQ(box->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(c.shownText));
      EXPECT_FALSE(received_->Stale());
      EXPECT_EQ(received_->Folder()->Path(), "\\\\Mailbox\\Inbox");
    } else {
      EXPECT_FALSE(box);
      EXPECT_TRUE(received_->Stale());
    }
    CloseAll();
  }
}

TEST_F(RecallReportTest, ReportTwiceBringsTheFirstBoxForward) {
  StartTray();
  Select({received_});
  Helper().ReportSelectedMail();
  QDialog* first = OpenBox("ReportConfirmation");
  ASSERT_TRUE(first);
  // The position right after opening is kept so the test can tell that a repeat click places the
  // box back there after the move to the origin.
  QPoint centred = first->pos();
  first->move(0, 0);
  Helper().ReportSelectedMail();
  ASSERT_EQ(OpenBoxes("ReportConfirmation").size(), 1u);
  // A second click for the same mail raises and recentres the existing box instead of opening
  // another.
  EXPECT_EQ(OpenBox("ReportConfirmation"), first);
  EXPECT_EQ(first->pos(), centred);
  EXPECT_EQ(LiveBoxes("ReportConfirmation"), 1);

  // Another mail gets a box of its own.
  auto other = outlook_.AddMail("\\\\Mailbox\\Inbox", "RECV-2");
  other->SetReceivedByName("Alice");
  other->SetSentOn(kReceivedOn);
  other->SetProp(olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, u"alice@zentra.example");
  other->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, u"X-ZK-mid: ZK-78\r\n\r\n");
  Select({other});
  Helper().ReportSelectedMail();
  EXPECT_EQ(OpenBoxes("ReportConfirmation").size(), 2u);

  // Once the first is answered, its mail gets a new box.
  Click(first, "CancelButton");
  FlushDeletes();
  Select({received_});
  Helper().ReportSelectedMail();
  // Two boxes: the other mail's, still open, and the new one for the mail whose first box was
  // cancelled.
  EXPECT_EQ(OpenBoxes("ReportConfirmation").size(), 2u);
  EXPECT_EQ(service_->Count(), 0u);
}

TEST_F(RecallReportTest, BoxesHoldTheirItemAndFolderUntilTheyGo) {
  StartTray();
  auto junk = outlook_.Folder("\\\\Mailbox\\Junk E-mail");
  int itemRefs = RefCount(static_cast<olk::IMailItem*>(received_.get()));
  int folderRefs = RefCount(static_cast<olk::IMAPIFolder*>(junk.get()));
  int sentRefs = RefCount(static_cast<olk::IMailItem*>(sent_.get()));
  // Called directly with the window, item and target folder, bypassing the helper, to count
  // references the boxes take.
  ShowReportConfirmation(explorer_->Window(), received_.get(), junk.get());
  ShowRecallConfirmation(explorer_->Window(), sent_.get());
  EXPECT_GT(RefCount(static_cast<olk::IMailItem*>(received_.get())), itemRefs);
  EXPECT_GT(RefCount(static_cast<olk::IMAPIFolder*>(junk.get())), folderRefs);
  EXPECT_GT(RefCount(static_cast<olk::IMailItem*>(sent_.get())), sentRefs);
  // Closing and deleting the boxes must give back every reference they took, returning the counts
  // to their starting values.
  CloseAll();
  EXPECT_EQ(RefCount(static_cast<olk::IMailItem*>(received_.get())), itemRefs);
  EXPECT_EQ(RefCount(static_cast<olk::IMAPIFolder*>(junk.get())), folderRefs);
  EXPECT_EQ(RefCount(static_cast<olk::IMailItem*>(sent_.get())), sentRefs);
}

TEST_F(RecallReportTest, JunkFolderOfTheCurrentFoldersStore) {
  // Creates another store with nested folders so a current folder can lie outside the default
  // store.
  outlook_.Folder("\\\\Archive\\2023\\Q4");
  struct TCase {
    const char* name;
    const char* currentFolder;    // null: none
    const char* failMember;       // null: none
    const char* defaultJunkPath;  // null: the default store's "Junk E-mail"
    bool noApplication;
    const char* expected;         // null: no folder
  };
  // The default junk folder's name is looked up in the current folder's store. When it is renamed
  // and the other store has no folder of that name, nothing is found; any failing call along the
  // way also yields null.
  const TCase cases[] = {
      {"inbox of the default store", "\\\\Mailbox\\Inbox", nullptr, nullptr, false, "\\\\Mailbox\\Junk E-mail"},
      {"a folder of another store", "\\\\Archive\\2023\\Q4", nullptr, nullptr, false, "\\\\Archive\\Junk E-mail"},
      {"the store itself", "\\\\Archive", nullptr, nullptr, false, "\\\\Archive\\Junk E-mail"},
      {"renamed junk folder missing in the other store", "\\\\Archive\\2023", nullptr, "\\\\Mailbox\\Spam", false,
       nullptr},
      {"renamed junk folder of the default store", "\\\\Mailbox\\Inbox", nullptr, "\\\\Mailbox\\Spam", false,
       "\\\\Mailbox\\Spam"},
      {"no current folder", nullptr, nullptr, nullptr, false, nullptr},
      {"current folder fails", "\\\\Mailbox\\Inbox", "Explorer.get_CurrentFolder", nullptr, false, nullptr},
      {"folder path fails", "\\\\Mailbox\\Inbox", "MAPIFolder.get_FolderPath", nullptr, false, nullptr},
      {"default junk folder fails", "\\\\Mailbox\\Inbox", "NameSpace.GetDefaultFolder", nullptr, false, nullptr},
      {"its name fails", "\\\\Mailbox\\Inbox", "MAPIFolder.get_Name", nullptr, false, nullptr},
      {"stores fail", "\\\\Mailbox\\Inbox", "NameSpace.get_Folders", nullptr, false, nullptr},
      {"lookup by name fails", "\\\\Mailbox\\Inbox", "Folders.ItemByName", nullptr, false, nullptr},
      {"subfolders fail", "\\\\Mailbox\\Inbox", "MAPIFolder.get_Folders", nullptr, false, nullptr},
      {"no session", "\\\\Mailbox\\Inbox", "Application.GetNamespace", nullptr, false, nullptr},
      {"no application", "\\\\Mailbox\\Inbox", nullptr, nullptr, true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    outlook_.ClearFailures();
    explorer_->CurrentFolder = c.currentFolder ? outlook_.Folder(c.currentFolder) : nullptr;
    outlook_.Session().Junk = outlook_.Folder(c.defaultJunkPath ? c.defaultJunkPath : "\\\\Mailbox\\Junk E-mail");
    // The "no application" row clears the helper's application while the explorer still exists.
    ExplorerHelper::SetApplication(c.noApplication ? nullptr : outlook_.ApplicationRef());
    if (c.failMember) outlook_.FailMember(c.failMember);
    TRefPtr<olk::IMAPIFolder> found = Helper().FindJunkFolder();
    // Cleared right after the lookup so a failure such as "MAPIFolder.get_FolderPath" cannot
    // affect reading the result path below.
    outlook_.ClearFailures();
    if (!c.expected) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    std::string path;
    EXPECT_EQ(found->get_FolderPath(&path), S_OK);
    EXPECT_EQ(path, c.expected);
  }
}

TEST_F(RecallReportTest, ReportWithoutJunkFolderIsSentUnmovedAndAFailedMoveSendsNothing) {
  StartTray();
  ASSERT_TRUE(CApplicationInfo().WritePrompt("report", false));
  Select({received_});
  // A failed move stops the report: nothing is sent and the mail stays put.
  outlook_.FailMember("MailItem.Move");
  Helper().ReportSelectedMail();
  EXPECT_EQ(service_->Count(), 0u);
  EXPECT_EQ(received_->Folder()->Path(), "\\\\Mailbox\\Inbox");
  QDialog* box = OpenBox("ZentraAddInInfoBox");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(atReportNotMoved));
  CloseAll();

  outlook_.ClearFailures();
  // Without a junk folder, however, the report is still sent and the mail is simply not moved.
  outlook_.FailMember("NameSpace.GetDefaultFolder");
  Helper().ReportSelectedMail();
  ASSERT_EQ(service_->Count(), 1u);
  EXPECT_EQ(service_->Requests()[0].reports->Get(0)->GetMailId(), "ZK-77");
  EXPECT_EQ(received_->Folder()->Path(), "\\\\Mailbox\\Inbox");
  // rfind with position 0 tests for the "move " prefix only, so no journal line may record any
  // move.
  for (const std::string& line : outlook_.Journal()) EXPECT_EQ(line.rfind("move ", 0), std::string::npos) << line;
}

// Bad input from the mail program when the prompts are off: a read that a
// request needs stops it; a subject that cannot be read goes out empty.
TEST_F(RecallReportTest, BadMailPropertiesSkipOrStopNeverCrash) {
  StartTray();
  // Both prompts off, so each row's click goes straight to reading the mail and sending.
  ASSERT_TRUE(CApplicationInfo().WritePrompt("recall", false));
  ASSERT_TRUE(CApplicationInfo().WritePrompt("report", false));
  std::u16string brokenSubject = u"Re: ";
  // An unpaired surrogate; the malformed-subject row expects it to come out as the replacement
  // character after the "Re: " prefix.
  brokenSubject += char16_t(0xDFFF);
  struct TCase {
    const char* name;
    bool report;
    std::function<void()> arrange;
    bool sent;
    std::string subject;  // recall only
    int shownText = 0;    // the box telling why nothing was sent
  };
  const TCase cases[] = {
      {"recall: sender address cannot be read", false,
       [this] { outlook_.FailMember("MAPIMessage.GetOneProp:0x0C1F001F"); }, false, "", atRecallUnreadable},
      {"recall: recipients cannot be read", false, [this] { outlook_.FailMember("MailItem.get_Recipients"); }, false,
       "", atRecallUnreadable},
      {"recall: no recipient's address can be read", false,
       [this] { outlook_.FailMember("Recipient.get_Address"); }, false, "", atRecallUnreadable},
      {"recall: the second of two recipients cannot be read", false,
       [this] { outlook_.FailMember("Recipients.Item:2"); }, false, "", atRecallUnreadable},
      {"recall: no recipients", false,
       [this] {
         // A new mail with no recipients and no address type replaces sent_, and the Select after
         // arrange picks it up; it is still sent.
         sent_ = outlook_.AddMail("\\\\Mailbox\\Sent Items", "SENT-2");
         sent_->SetSentOn(kSentOn);
         sent_->SetProp(olk::PR_SUBJECT_W, u"Quarterly figures");
         sent_->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
       },
       true, "Quarterly figures"},
      {"recall: send time out of range", false, [this] { sent_->SetSentOn(949998.0); }, false, "",
       atRecallUnreadable},
      {"recall: send time cannot be read", false, [this] { outlook_.FailMember("MailItem.get_SentOn"); }, false, "",
       atRecallUnreadable},
      {"recall: subject cannot be read", false,
       [this] { outlook_.FailMember("MAPIMessage.GetOneProp:0x0037001F"); }, true, ""},
      {"recall: no subject", false, [this] { sent_->RemoveProp(olk::PR_SUBJECT_W); }, true, ""},
      {"recall: malformed subject", false, [&] { sent_->SetProp(olk::PR_SUBJECT_W, brokenSubject); }, true,
       "Re: \xEF\xBF\xBD"},
      {"recall: subject too large for the pipe", false,
       [this] { sent_->SetProp(olk::PR_SUBJECT_W, std::u16string(100'000, u'x')); }, false, "", atRecallTooLarge},
      {"recall: one recipient address too large for the pipe", false,
       [this] { sent_->Recipients().AddQuietly(std::string(9000, 'r') + "@example.org", olk::olTo); }, false, "",
       atRecallTooLarge},
      {"report: receiver address cannot be read", true,
       [this] { received_->RemoveProp(olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W); }, false, "", atReportUnreadable},
      {"report: headers cannot be read", true,
       [this] { outlook_.FailMember("MAPIMessage.GetOneProp:0x007D001F"); }, false, "", atReportUnreadable},
      {"report: time cannot be read", true, [this] { outlook_.FailMember("MailItem.get_SentOn"); }, false, "",
       atReportUnreadable},
      {"report: no MAPI message", true, [this] { outlook_.FailMember("MailItem.get_MAPIOBJECT"); }, false, "",
       atReportUnreadable},
      {"no explorer window", false, [this] { outlook_.FailMember("Explorer.GetWindow"); }, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    outlook_.ClearFailures();
    c.arrange();
    Select({c.report ? received_ : sent_});
    size_t before = service_->Count();
    // Log offset taken before the click, so only this row's lines are searched for "[ERROR]".
    size_t logFrom = AddInLogSize();
    if (c.report)
      Helper().ReportSelectedMail();
    else
      Helper().RecallSelectedMail();
    // Cleared before the checks so inspecting boxes and mails is not hit by the row's failure.
    outlook_.ClearFailures();
    EXPECT_EQ(service_->Count(), before + (c.sent ? 1 : 0));
    if (!c.sent) {
      // Every row that sends nothing must have logged an error.
      EXPECT_NE(AddInLogSince(logFrom).find("[ERROR]"), std::string::npos) << AddInLogSince(logFrom);
    }
    if (c.sent && !c.report) {
      auto last = service_->Requests().back();
      ASSERT_TRUE(last.recall);
      EXPECT_EQ(last.recalls->Get(0)->GetSubject(), c.subject);
    }
    // What was not sent is said so (with a window to own the box).
    QDialog* box = OpenBox("ZentraAddInInfoBox");
    if (c.shownText) {
      ASSERT_TRUE(box);
      EXPECT_EQ(box->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(c.shownText));
    } else {
      EXPECT_FALSE(box);
    }
    CloseAll();
    // Nothing moved for a report that was not sent.
    if (c.report && !c.sent) {
      EXPECT_FALSE(received_->Stale());
    }
  }
}

// A mail to more recipients than one 8 KiB frame holds goes out as several
// complete recalls that together name every recipient once, in order.
TEST_F(RecallReportTest, RecallWith250RecipientsGoesOutInAsManyRequestsAsItNeeds) {
  StartTray();
  auto big = outlook_.AddMail("\\\\Mailbox\\Sent Items", "SENT-250");
  big->SetSentOn(kSentOn);
  big->SetProp(olk::PR_SUBJECT_W, u"All hands");
  big->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
  big->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
  std::vector<std::string> everyone;
  for (int i = 0; i < 250; ++i) {
    everyone.push_back(Format("colleague-%03d@departments.zentra.example", i));
    big->Recipients().AddQuietly(everyone.back(), i % 3 == 0 ? olk::olCC : olk::olTo);
  }
  Select({big});
  Helper().RecallSelectedMail();
  QDialog* box = OpenBox("RecallConfirmation");
  ASSERT_TRUE(box);
  Click(box, "OkButton");
  FlushDeletes();
  EXPECT_EQ(LiveBoxes("ZentraAddInInfoBox"), 0);
  auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> recalled;
  for (const auto& request : requests) {
    ASSERT_TRUE(request.recall);
    EXPECT_EQ(request.account, kAlice);
    ASSERT_EQ(request.recalls->Count(), 1);
    const TMailRecallInfo* info = request.recalls->Get(0);
    EXPECT_EQ(info->GetSubject(), "All hands");
    EXPECT_EQ(info->GetSendTime(), kSentSeconds);
    EXPECT_GT(info->GetRecipients().size(), 50u);
    for (const std::string& r : info->GetRecipients()) recalled.push_back(r);
  }
  // To and CC recipients stay in the order they were added, not grouped by kind, across both
  // requests together.
  EXPECT_EQ(recalled, everyone);
}

TEST_F(RecallReportTest, RecallTakenOnlyInPartOrNotAtAllIsShown) {
  StartTray();
  ASSERT_TRUE(CApplicationInfo().WritePrompt("recall", false));
  auto big = outlook_.AddMail("\\\\Mailbox\\Sent Items", "SENT-250");
  big->SetSentOn(kSentOn);
  big->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
  big->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
  for (int i = 0; i < 250; ++i)
    big->Recipients().AddQuietly(Format("colleague-%03d@departments.zentra.example", i), olk::olTo);
  struct TCase {
    const char* name;
    int accepted;  // requests the tray program takes
    std::string shown;
  };
  const TCase cases[] = {
      {"the second request is not taken", 1, ""},
      {"no request is taken", 0, GetAddInText(atRecallNotTaken)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = service_->Count();
    // The limit counts all requests so far. In the first row it is 0 + 1, so one is taken; in the
    // second it is 1 + 0, so none of this recall's requests are.
    service_->AcceptAtMost(static_cast<int>(before) + c.accepted);
    Select({big});
    Helper().RecallSelectedMail();
    ASSERT_EQ(service_->Count(), before + c.accepted);
    QDialog* box = OpenBox("ZentraAddInInfoBox");
    ASSERT_TRUE(box);
    std::string text = box->findChild<QLabel*>("InfoText")->text().toStdString();
    if (c.accepted > 0) {
      // The recipients of the one accepted request are how many were taken; the text reports that
      // number out of 250.
      size_t taken = service_->Requests().back().recalls->Get(0)->GetRecipients().size();
      EXPECT_EQ(text, FillAddInText(GetAddInText(atRecallPartly), static_cast<long long>(taken), 250)) << text;
      EXPECT_LT(taken, 250u);
    } else {
      EXPECT_EQ(text, c.shown);
    }
    CloseAll();
  }
  service_->AcceptAtMost(-1);
}

// The tray program stops while the confirmation is open: Yes tells the user
// to start it, and a report leaves the mail where it was.
TEST_F(RecallReportTest, TrayProgramGoneBeforeYesIsShownAndNothingMoves) {
  struct TCase {
    bool report;
    int textId;
  };
  for (const TCase& c : {TCase{false, atNoTavrinRecall}, TCase{true, atNoTavrinReport}}) {
    SCOPED_TRACE(c.textId);
    // Started at each pass because the previous pass stopped it.
    StartTray();
    Select({c.report ? received_ : sent_});
    if (c.report)
      Helper().ReportSelectedMail();
    else
      Helper().RecallSelectedMail();
    QDialog* box = OpenBox(c.report ? "ReportConfirmation" : "RecallConfirmation");
    ASSERT_TRUE(box);
    // The server goes away between the question and the answer, so OK finds no tray program.
    StopTray();
    Click(box, "OkButton");
    FlushDeletes();
    QDialog* info = OpenBox("ZentraAddInInfoBox");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(c.textId));
    EXPECT_EQ(info->property("ownerWindow").toULongLong(), explorer_->Window());
    // Checked in the recall pass too: there is no move in either case.
    EXPECT_FALSE(received_->Stale());
    CloseAll();
  }
  EXPECT_EQ(service_->Count(), 0u);
}

TEST_F(RecallReportTest, RecallTwiceBringsTheFirstBoxForwardAndSendsOnce) {
  StartTray();
  Select({sent_});
  Helper().RecallSelectedMail();
  QDialog* first = OpenBox("RecallConfirmation");
  ASSERT_TRUE(first);
  // The box carries the mail's key, which is how a repeat click finds the box that is already
  // open.
  EXPECT_EQ(first->property("itemKey").toString().toStdString(), "SENT-1");
  first->move(0, 0);
  Helper().RecallSelectedMail();
  ASSERT_EQ(OpenBoxes("RecallConfirmation").size(), 1u);
  // The repeat click moves the box away from the origin, as with reports.
  EXPECT_NE(first->pos(), QPoint(0, 0));
  // A report box of another mail and a recall box of another mail are apart.
  Select({received_});
  Helper().ReportSelectedMail();
  EXPECT_EQ(OpenBoxes("ReportConfirmation").size(), 1u);
  auto other = outlook_.AddMail("\\\\Mailbox\\Sent Items", "SENT-2");
  other->SetSentOn(kSentOn);
  other->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
  other->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
  other->Recipients().AddQuietly("bob@example.org", olk::olTo);
  Select({other});
  Helper().RecallSelectedMail();
  EXPECT_EQ(OpenBoxes("RecallConfirmation").size(), 2u);

  // Answering the first box sends its mail only; the other mail's box stays open and unanswered.
  Click(first, "OkButton");
  FlushDeletes();
  ASSERT_EQ(service_->Count(), 1u);
  EXPECT_EQ(service_->Requests()[0].recalls->Get(0)->GetSubject(), "Quarterly figures");
  // Answered, the mail gets a new box.
  Select({sent_});
  Helper().RecallSelectedMail();
  // Two boxes: the other mail's, still open, and a new one for the mail just recalled.
  EXPECT_EQ(OpenBoxes("RecallConfirmation").size(), 2u);
  EXPECT_EQ(service_->Count(), 1u);
}

// A mail that cannot be recalled or reported is said so at the click, before
// any confirmation.
TEST_F(RecallReportTest, MailThatCannotBeSentIsToldBeforeAnyQuestion) {
  StartTray();
  struct TCase {
    const char* name;
    bool report;
    std::function<void()> arrange;
    int textId;
  };
  const TCase cases[] = {
      {"report without the mail id header", true,
       [this] { received_->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, u"From: a\r\n\r\n"); }, atReportNoMailId},
      {"recall with an unreadable recipient", false, [this] { outlook_.FailMember("Recipients.Item:1"); },
       atRecallUnreadable},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Prompts are left on in this test, yet neither row may show a question before the information
    // box.
    SetUp();
    outlook_.ClearFailures();
    c.arrange();
    Select({c.report ? received_ : sent_});
    if (c.report)
      Helper().ReportSelectedMail();
    else
      Helper().RecallSelectedMail();
    outlook_.ClearFailures();
    EXPECT_EQ(LiveBoxes("RecallConfirmation") + LiveBoxes("ReportConfirmation"), 0);
    QDialog* info = OpenBox("ZentraAddInInfoBox");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findChild<QLabel*>("InfoText")->text().toStdString(), GetAddInText(c.textId));
    CloseAll();
  }
  EXPECT_EQ(service_->Count(), 0u);
  // Refers to the last row's mail; the report refused up front must not have moved it.
  EXPECT_FALSE(received_->Stale());
}

}  // namespace
