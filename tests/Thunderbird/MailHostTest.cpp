// The native host's requests in-process, against the tray program's real
// pipe server (its mail service recording instead of posting): bad input
// never reaches the pipe, good input arrives as the add-in's frames, a recall
// too large for one frame is split, failures come back as answers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "MailHost.h"
#include "MailRecall.h"
#include "MailReport.h"
#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "TavrinBook/BookTestDriver.h"
#include "TavrinPath.h"
#include "addin_services/PipeTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace pipetest;
using namespace mailhost;

const std::string kAccount = "demo@zentra.example";

// Parses one answer from the host. A parse failure is recorded as a non-fatal failure that shows
// the raw text, and the test goes on with whatever value came back.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Each test gets a fresh folder, a log capture, one account with a stored password, a mail service
// that records instead of posting, and a host. The pipe server exists only after StartServer, so
// tests that never call it see the tray program as not running. TearDown stops the server only
// when one was made.
class MailHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecomputePaths();
    accounts_.AddAccountPassword(kAccount, "demo");
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  // The wait after Start keeps the host's first request from racing the server:
  // IsPipeServerReady(0) must report a listening pipe before any Ask.
  void StartServer() {
    server_ = std::make_unique<TOutlookAddinPipeServer>(service_, accounts_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));
  }
  // The message goes to the host in-process as raw text, with no native-messaging header, and the
  // answer text is parsed.
  Json::Value Ask(const std::string& message) { return Parse(host_.HandleMessage(message)); }

  // dir_ is declared first because members are built in declaration order, and log_ and host_ take
  // paths under dir_.Path() in their initializers.
  TTestDir dir_;
  TLogCapture log_{dir_.Path() + "pipe.log"};
  TAccountList accounts_;
  TRefPtr<TRecordingMailService> service_ = MakeRef<TRecordingMailService>();
  std::unique_ptr<TOutlookAddinPipeServer> server_;
  // Both paths name files that do not exist under the test folder. So startTavrin fails with
  // kErrCannotStart and a message naming the program, and the address book cannot load; only the
  // address-book test swaps in the built library.
  TMailHost host_{dir_.Path() + "no-such-Tavrin", dir_.Path() + "no-such-libTavrinBook.so"};
};

TEST_F(MailHostTest, BadInputGetsAnErrorAnswerAndNeverReachesTheTrayProgram) {
  StartServer();
  struct TCase {
    const char* name;
    std::string message;
    const char* error;
  };
  // Each case breaks exactly one thing, at a different layer. Parsing: text, trailing data,
  // non-object, the UTF-8 cases and duplicate keys. Dispatch: a missing, non-string or unknown
  // command, where only the unknown one gives kErrUnknownCommand. Then the per-command fields.
  // Time must be a whole number within 32 bits: 4294967296 is one past the largest unsigned 32-bit
  // value. The cases with recipients [] only isolate the field they name if an empty list passes.
  // A 9000-byte subject or mail id cannot be split like recipients, so it is kErrTooLarge.
  const TCase cases[] = {
      {"not JSON", "recall please", kErrBadRequest},
      {"empty message", "", kErrBadRequest},
      {"JSON after the object", "{\"command\":\"status\"} {}", kErrBadRequest},
      {"not an object", "[\"recall\"]", kErrBadRequest},
      {"invalid UTF-8", "{\"command\":\"recall\",\"subject\":\"\xC3\x28\"}", kErrBadRequest},
      {"overlong UTF-8", "{\"command\":\"recall\",\"subject\":\"\xC0\xAF\"}", kErrBadRequest},
      {"UTF-8 surrogate", "{\"command\":\"recall\",\"subject\":\"\xED\xA0\x80\"}", kErrBadRequest},
      {"UTF-8 cut at the end", "{\"command\":\"recall\"}\xE4\xBD", kErrBadRequest},
      {"no command", "{\"account\":\"demo@zentra.example\"}", kErrBadRequest},
      {"command not a string", "{\"command\":7}", kErrBadRequest},
      {"unknown command", "{\"command\":\"deleteEverything\"}", kErrUnknownCommand},
      {"duplicate keys", "{\"command\":\"status\",\"command\":\"recall\"}", kErrBadRequest},
      {"check without account", "{\"command\":\"checkAccount\"}", kErrBadRequest},
      {"check with empty account", "{\"command\":\"checkAccount\",\"account\":\"\"}", kErrBadRequest},
      {"check with a 0 in the account", "{\"command\":\"checkAccount\",\"account\":\"a\\u0000b\"}", kErrBadRequest},
      {"recall without recipients", "{\"command\":\"recall\",\"account\":\"a@b\",\"subject\":\"s\",\"time\":1}",
       kErrBadRequest},
      {"recall with a recipient not a string",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[1],\"subject\":\"s\",\"time\":1}", kErrBadRequest},
      {"recall with an empty recipient",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[\"\"],\"subject\":\"s\",\"time\":1}",
       kErrBadRequest},
      {"recall without subject", "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[],\"time\":1}",
       kErrBadRequest},
      {"recall with time as text",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[],\"subject\":\"s\",\"time\":\"1\"}",
       kErrBadRequest},
      {"recall with time beyond 32 bits",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[],\"subject\":\"s\",\"time\":4294967296}",
       kErrBadRequest},
      {"recall with a fractional time",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[],\"subject\":\"s\",\"time\":1.5}", kErrBadRequest},
      {"report without mail id", "{\"command\":\"report\",\"account\":\"a@b\",\"time\":1}", kErrBadRequest},
      {"report with empty mail id", "{\"command\":\"report\",\"account\":\"a@b\",\"time\":1,\"mailId\":\"\"}",
       kErrBadRequest},
      {"report with type as text",
       "{\"command\":\"report\",\"account\":\"a@b\",\"time\":1,\"mailId\":\"m\",\"type\":\"5\"}", kErrBadRequest},
      {"address book with an unknown field", "{\"command\":\"addressBook\",\"field\":\"from\"}", kErrBadRequest},
      {"recall whose subject fills a frame alone",
       "{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[\"x@y\"],\"subject\":\"" + std::string(9000, 's') +
           "\",\"time\":1}",
       kErrTooLarge},
      {"report whose mail id fills a frame alone",
       "{\"command\":\"report\",\"account\":\"a@b\",\"time\":1,\"mailId\":\"" + std::string(9000, 'm') + "\"}",
       kErrTooLarge},
  };
  // Every refusal needs ok false, the expected error code and a non-empty message, so each case is
  // an answer and not a dropped request.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value answer = Ask(c.message);
    EXPECT_FALSE(answer["ok"].asBool());
    EXPECT_EQ(answer["error"].asString(), c.error);
    EXPECT_FALSE(answer["message"].asString().empty());
  }
  // Zero clients served and zero recorded requests show that no refusal opened the pipe or reached
  // the service.
  EXPECT_EQ(server_->ClientsServed(), 0);
  EXPECT_EQ(service_->Count(), 0u);
  // The same server answers good input: the refusals above were the host's.
  Json::Value answer = Ask("{\"command\":\"checkAccount\",\"account\":\"demo@zentra.example\",\"id\":41}");
  EXPECT_TRUE(answer["ok"].asBool());
  EXPECT_TRUE(answer["valid"].asBool());
  EXPECT_EQ(answer["id"].asInt(), 41);
  EXPECT_EQ(server_->ClientsServed(), 1);
}

TEST_F(MailHostTest, RequestsReachThePipeAsTheAddInsFrames) {
  StartServer();
  // With the server up, status reports running. An account with no stored password comes back
  // valid false, not as an error.
  Json::Value status = Ask("{\"command\":\"status\"}");
  EXPECT_TRUE(status["ok"].asBool());
  EXPECT_TRUE(status["running"].asBool());
  EXPECT_FALSE(Ask("{\"command\":\"checkAccount\",\"account\":\"who@zentra.example\"}")["valid"].asBool());

  // The subject mixes angle brackets with non-ASCII bytes to check they arrive byte for byte, and
  // the string id "r1" is echoed as a string. requests 1 means the whole recall fit one frame.
  Json::Value recall = Ask(
      "{\"command\":\"recall\",\"account\":\"demo@zentra.example\",\"recipients\":[\"bob@x.example\","
      "\"carol@y.example\"],\"subject\":\"Budget <Q3> \xe4\xbd\xa0\xe5\xa5\xbd\",\"time\":1700000000,\"id\":\"r1\"}");
  EXPECT_TRUE(recall["ok"].asBool()) << recall.toStyledString();
  EXPECT_EQ(recall["requests"].asInt(), 1);
  EXPECT_EQ(recall["id"].asString(), "r1");
  Json::Value report = Ask(
      "{\"command\":\"report\",\"account\":\"demo@zentra.example\",\"time\":1700000001,\"mailId\":\"ZK-77\"}");
  EXPECT_TRUE(report["ok"].asBool()) << report.toStyledString();

  // The service records in arrival order, recall then report. The password "demo" appears though
  // no request carried one, so the server fills it in from accounts_. The message id "outlook" and
  // report type 5 are set by the host, since neither request names them.
  std::vector<TQueuedRequest> queued = service_->Requests();
  ASSERT_EQ(queued.size(), 2u);
  ASSERT_TRUE(queued[0].recall);
  EXPECT_EQ(queued[0].account, kAccount);
  EXPECT_EQ(queued[0].password, "demo");
  TMailRecallInfo* r = queued[0].recalls->Get(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetRecipients(), (std::vector<std::string>{"bob@x.example", "carol@y.example"}));
  EXPECT_EQ(r->GetSubject(), "Budget <Q3> \xe4\xbd\xa0\xe5\xa5\xbd");
  EXPECT_EQ(r->GetSendTime(), 1700000000);
  EXPECT_EQ(r->GetMessageId(), "outlook");
  ASSERT_FALSE(queued[1].recall);
  TMailReportInfo* p = queued[1].reports->Get(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetMailId(), "ZK-77");
  EXPECT_EQ(p->GetReceiveTime(), 1700000001);
  EXPECT_EQ(p->GetReportType(), 5);
}

TEST_F(MailHostTest, ARecallTooLargeForOneFrameGoesOutInSeveralWithEveryRecipient) {
  StartServer();
  Json::Value request(Json::objectValue);
  request["command"] = "recall";
  request["account"] = kAccount;
  request["subject"] = "All hands";
  request["time"] = 1700000000;
  std::vector<std::string> recipients;
  // 900 addresses of 25, 26 or 27 bytes: 10×25 + 90×26 + 800×27 = 24190 bytes before quoting, far
  // above the 9000-byte field that was too large for one frame.
  for (int i = 0; i < 900; ++i) recipients.push_back("colleague" + std::to_string(i) + "@zentra.example");
  for (const std::string& r : recipients) request["recipients"].append(r);
  Json::Value answer = Ask(Json::writeString(Json::StreamWriterBuilder(), request));
  ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
  EXPECT_GE(answer["requests"].asInt(), 4);
  std::vector<std::string> arrived;
  std::vector<TQueuedRequest> queued = service_->Requests();
  // Each frame is one queued request carrying the same subject and time. Concatenating their
  // recipients in queue order must give the original list, so none is lost, repeated or reordered
  // across the split.
  EXPECT_EQ(queued.size(), answer["requests"].asUInt());
  for (const TQueuedRequest& q : queued) {
    TMailRecallInfo* r = q.recalls->Get(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetSubject(), "All hands");
    EXPECT_EQ(r->GetSendTime(), 1700000000);
    for (const std::string& a : r->GetRecipients()) arrived.push_back(a);
  }
  EXPECT_EQ(arrived, recipients) << "every recipient once, in order";
}

TEST_F(MailHostTest, WithoutTheTrayProgramRequestsSayItIsNotRunning) {
  // No server was started. checkAccount still answers ok with running and valid false, while
  // recall and report fail as kErrNotRunning instead of being queued.
  Json::Value check = Ask("{\"command\":\"checkAccount\",\"account\":\"demo@zentra.example\"}");
  EXPECT_TRUE(check["ok"].asBool());
  EXPECT_FALSE(check["running"].asBool());
  EXPECT_FALSE(check["valid"].asBool());
  for (const char* message :
       {"{\"command\":\"recall\",\"account\":\"a@b\",\"recipients\":[\"x@y\"],\"subject\":\"s\",\"time\":1}",
        "{\"command\":\"report\",\"account\":\"a@b\",\"time\":1,\"mailId\":\"m\"}"}) {
    SCOPED_TRACE(message);
    Json::Value answer = Ask(message);
    EXPECT_FALSE(answer["ok"].asBool());
    EXPECT_EQ(answer["error"].asString(), kErrNotRunning);
  }
  // The host's program path does not exist, so starting fails. The message must name that path so
  // the user can see what was missing.
  Json::Value start = Ask("{\"command\":\"startTavrin\"}");
  EXPECT_FALSE(start["ok"].asBool());
  EXPECT_EQ(start["error"].asString(), kErrCannotStart);
  EXPECT_NE(start["message"].asString().find("no-such-Tavrin"), std::string::npos);
}

TEST_F(MailHostTest, StartingTavrinRunsItsProgramDetachedWithoutOutputOnTheChannel) {
  const std::string marker = dir_.Path() + "started";
  const std::string standIn = dir_.Path() + "Tavrin";
  // The script writes its argument count and the target of its standard output to the marker. "0
  // /dev/null" therefore means it was run with no arguments and could not write into the host's
  // own output channel.
  WriteFileText(standIn, "#!/bin/sh\necho \"$# $(readlink /proc/$$/fd/1)\" > '" + marker + "'\n");
  ASSERT_EQ(::chmod(standIn.c_str(), 0700), 0);
  TMailHost host{standIn, dir_.Path() + "no-such-libTavrinBook.so"};
  // The script never opens the pipe, so the host's wait is cut to 100 ms and its answer says not
  // running.
  host.SetStartWaitMs(100);
  Json::Value answer = Parse(host.HandleMessage("{\"command\":\"startTavrin\"}"));
  EXPECT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
  EXPECT_FALSE(answer["running"].asBool()) << "the stand-in does not listen";
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(marker) == "0 /dev/null\n"; })) << ReadFileText(marker);
  // Already running: nothing is started again.
  StartServer();
  ::unlink(marker.c_str());
  answer = Parse(host.HandleMessage("{\"command\":\"startTavrin\"}"));
  EXPECT_TRUE(answer["running"].asBool());
  EXPECT_FALSE(FileExists(marker));
}

TEST_F(MailHostTest, ARequestTheTrayProgramDoesNotTakeIsReportedNotDelivered) {
  // With refuse set, the pipe is up but the service takes nothing. The host must tell this apart
  // from kErrNotRunning, and requestsTaken 0 says no frame was queued.
  service_->refuse = true;  // the tray program cannot queue it: no answer comes back
  StartServer();
  Json::Value answer = Ask(
      "{\"command\":\"recall\",\"account\":\"demo@zentra.example\",\"recipients\":[\"x@y\"],\"subject\":\"s\","
      "\"time\":1}");
  EXPECT_FALSE(answer["ok"].asBool());
  EXPECT_EQ(answer["error"].asString(), kErrNotDelivered);
  EXPECT_EQ(answer["requestsTaken"].asInt(), 0);
  EXPECT_FALSE(answer["message"].asString().empty());
  answer = Ask("{\"command\":\"report\",\"account\":\"demo@zentra.example\",\"time\":1,\"mailId\":\"m\"}");
  EXPECT_EQ(answer["error"].asString(), kErrNotDelivered);
}

TEST_F(MailHostTest, PromptSettingsAreTheOutlookAddInsOwn) {
  // No server is started: prompt settings are read and written by the host itself. Each kind
  // defaults to ask, and setting recall leaves report untouched.
  EXPECT_TRUE(Ask("{\"command\":\"getPrompt\",\"kind\":\"recall\"}")["ask"].asBool()) << "asks by default";
  EXPECT_TRUE(Ask("{\"command\":\"setPrompt\",\"kind\":\"recall\",\"ask\":false}")["ok"].asBool());
  EXPECT_FALSE(Ask("{\"command\":\"getPrompt\",\"kind\":\"recall\"}")["ask"].asBool());
  EXPECT_TRUE(Ask("{\"command\":\"getPrompt\",\"kind\":\"report\"}")["ask"].asBool());
  // The setting persists in the add-in's ini file in the data folder, in its prompt section, as
  // recall=0.
  std::string file = ReadFileText(GetDataDir() + "Tavrin_OutlookAddin.ini");
  EXPECT_NE(file.find("[prompt]"), std::string::npos) << file;
  EXPECT_NE(file.find("recall=0"), std::string::npos) << file;
  // An unknown kind, ask given as a number, or ask missing are all bad requests. The check after
  // the loop shows the refused setPrompt left report asking.
  for (const char* bad : {"{\"command\":\"getPrompt\",\"kind\":\"cmdbarpos\"}",
                          "{\"command\":\"setPrompt\",\"kind\":\"report\",\"ask\":0}",
                          "{\"command\":\"setPrompt\",\"kind\":\"report\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Ask(bad)["error"].asString(), kErrBadRequest);
  }
  EXPECT_TRUE(Ask("{\"command\":\"getPrompt\",\"kind\":\"report\"}")["ask"].asBool());
}

TEST(MailHostSplitTest, RecipientBoxesSplitAtSemicolonsWithBlanksTrimmed) {
  // Only semicolons split. Blanks around each piece are trimmed, and empty pieces, including the
  // one after a trailing semicolon, are dropped. A display name with a space and an angle-bracket
  // address stays one entry.
  EXPECT_EQ(SplitRecipientBox(" a@x.example ; ; b@y.example "),
            (std::vector<std::string>{"a@x.example", "b@y.example"}));
  EXPECT_EQ(SplitRecipientBox("Ann Lee<ann@zentra.example>;"), (std::vector<std::string>{"Ann Lee<ann@zentra.example>"}));
  EXPECT_TRUE(SplitRecipientBox("").empty());
  EXPECT_TRUE(SplitRecipientBox(" ;; ").empty());
}

// The selector of the real TavrinBook, driven as the user would.
TEST(MailHostAddressBookTest, TheSelectorsBoxesComeBackAsLists) {
  TTestDir dir;
  RecomputePaths();
  // TAVRIN_BOOK_LIBRARY is the built library, so the real selector dialog opens.
  TMailHost host{dir.Path() + "no-such-Tavrin", TAVRIN_BOOK_LIBRARY};
  // The callback runs when the dialog opens. The request's field "cc" is expected to put focus on
  // the CC box, and the typed boxes come back trimmed and split as by SplitRecipientBox.
  book_test::WhenSelectorOpens([](QWidget* frm) {
    EXPECT_EQ(frm->focusWidget()->objectName().toStdString(), "edtCC");
    QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtTo"), " ann@zentra.example ; li@mail.example;");
    QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtBCC"), "boss@zentra.example;");
    QTest::mouseClick(frm->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  Json::Value answer = Parse(host.HandleMessage("{\"command\":\"addressBook\",\"field\":\"cc\"}"));
  ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
  EXPECT_TRUE(answer["picked"].asBool());
  EXPECT_EQ(answer["to"].size(), 2u);
  EXPECT_EQ(answer["to"][0].asString(), "ann@zentra.example");
  EXPECT_EQ(answer["to"][1].asString(), "li@mail.example");
  EXPECT_EQ(answer["cc"].size(), 0u);
  EXPECT_EQ(answer["bcc"][0].asString(), "boss@zentra.example");

  // Cancel is not an error: the answer is ok with picked false, and the typed text is not
  // returned.
  book_test::WhenSelectorOpens([](QWidget* frm) {
    QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtTo"), "typed@x.example;");
    QTest::mouseClick(frm->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
  });
  answer = Parse(host.HandleMessage("{\"command\":\"addressBook\",\"field\":\"to\"}"));
  EXPECT_TRUE(answer["ok"].asBool());
  EXPECT_FALSE(answer["picked"].asBool());

  // Without the library the answer says so; nothing crashes.
  TMailHost without{dir.Path() + "no-such-Tavrin", dir.Path() + "libTavrinBook.so"};
  answer = Parse(without.HandleMessage("{\"command\":\"addressBook\"}"));
  EXPECT_FALSE(answer["ok"].asBool());
  EXPECT_EQ(answer["error"].asString(), kErrNoAddressBook);
}

}  // namespace
