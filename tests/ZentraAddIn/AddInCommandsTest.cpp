// The recall and report commands reached through the plug-in, with a pipe
// server of the tray program in this process: what the context-menu buttons
// and the ribbon's buttons send, the junk folder found through the
// connected application, and the pipe client's steps in the add-in's log.
#include <gtest/gtest.h>

#include <memory>

#include "AccountThreadList.h"
#include "ApplicationInfo.h"
#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "PipeTestSupport.h"
#include "PlugInTestSupport.h"

using olk::TSimOutlook;

namespace {

const std::string kAlice = "alice@zentra.example";

class AddInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts_.AddAccountPassword(kAlice, "secret");
    server_ = std::make_unique<TOutlookAddinPipeServer>(service_, accounts_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));
    // Send at once, without the confirmation boxes.
    ASSERT_TRUE(CApplicationInfo().WritePrompt("recall", false));
    ASSERT_TRUE(CApplicationInfo().WritePrompt("report", false));
  }
  void TearDown() override {
    server_->Stop();
    server_.reset();
  }

  TPlugInEnvironment env_;
  TAccountList accounts_;
  TRefPtr<pipetest::TRecordingMailService> service_ = MakeRef<pipetest::TRecordingMailService>();
  std::unique_ptr<TOutlookAddinPipeServer> server_;
};

TEST_F(AddInCommandsTest, EachVersionsButtonsSendTheirRequestToTheTrayProgram) {
  struct TCase {
    const char* version;
    bool recall;
  };
  const TCase cases[] = {{"11.0.8303", true},      {"11.0.8303", false}, {"12.0.6423.1000", true},
                         {"12.0.6423.1000", false}, {"14.0.4760.1000", true}, {"14.0.4760.1000", false}};
  size_t requests = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.recall ? " recall" : " report"));
    TSimOutlook outlook(c.version, 1033);
    auto explorer = outlook.ActiveExplorer();
    TRefPtr<olk::IDTExtensibility2> addIn;
    ASSERT_EQ(Connect(outlook, addIn), S_OK);
    auto item = c.recall ? SelectSentSmtpMail(outlook) : SelectReceivedSmtpMail(outlook);
    item->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, u"Received: x\r\nX-ZK-mid: ZK-9\r\n\r\n");
    size_t mark = env_.LogMark();
    if (outlook.MajorVersion() <= 12) {
      auto menu = outlook.ShowContextMenu(*explorer, 3);
      ASSERT_TRUE(menu);
      auto button = menu->Controls().List[c.recall ? 1 : 0];
      // Enabled: the tray program holds the account's password.
      EXPECT_TRUE(button->Enabled);
      button->Click();
    } else {
      TVariant enabled;
      const char* id = c.recall ? "Button_RecallMail" : "Button_ReportMail";
      ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn.get(), "OnGetMailButtonEnabled", id, &enabled), S_OK);
      EXPECT_EQ(enabled.intValue, -1);
      ASSERT_EQ(TSimOutlook::InvokeRibbonCallback(addIn.get(), "OnClickMailButton", id, nullptr), S_OK);
    }
    ASSERT_TRUE(WaitFor([&] { return service_->Count() == requests + 1; }));
    auto request = service_->Requests().back();
    ++requests;
    EXPECT_EQ(request.recall, c.recall);
    EXPECT_EQ(request.account, kAlice);
    EXPECT_EQ(request.password, "secret");
    if (c.recall) {
      ASSERT_TRUE(request.recalls);
      EXPECT_EQ(request.recalls->Get(0)->GetRecipients(), std::vector<std::string>{"bob@zentra.example"});
    } else {
      ASSERT_TRUE(request.reports);
      EXPECT_EQ(request.reports->Get(0)->GetMailId(), "ZK-9");
      // The session of the connected application gives the junk folder.
      EXPECT_EQ(CountJournal(outlook, "move " + item->EntryID() + " from \\\\Mailbox\\Inbox to \\\\Mailbox\\Junk E-mail"),
                1);
    }
    // The pipe client's steps went to the add-in's log.
    EXPECT_NE(env_.LogSince(mark).find(c.recall ? "======> recall mail <======" : "======> report mail <======"),
              std::string::npos)
        << env_.LogSince(mark);
    outlook.CloseExplorer(*explorer);
    ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
  }
}

}  // namespace
