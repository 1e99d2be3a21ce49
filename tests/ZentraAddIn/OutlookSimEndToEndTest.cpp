// The add-in end to end: registered by its own DllRegisterServer, loaded by
// outlook-sim as the mail program loads it, with the real tray program and
// zentra-sim behind the pipe, the real address-book and hook libraries.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ContactMgr.h"
#include "OutlookAddinPipeClient.h"
#include "RegistryStore.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "support/SimProcess.h"
#include "StringUtils.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kAppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tavrin.exe";

// Runs `argv` with stdin from `inFile` (or /dev/null) and stdout+stderr into
// `outFile`; its exit status, -1 when it did not end within two minutes.
int RunProgram(const std::vector<std::string>& argv, const std::string& inFile, const std::string& outFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inFile.empty() ? "/dev/null" : inFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return -1;
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OutlookSimEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      ::unsetenv(name);
    for (const char* name : {"TAVRIN_MACHINE_REGISTRY", "QT_QPA_PLATFORM", "TZ", "TAVRIN_REGISTRY_SCOPE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("TAVRIN_MACHINE_REGISTRY", (dir_.Path() + "HKLM.ini").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TZ", "UTC", 1);
    RecomputePaths();
    // The add-in registers itself machine-wide (class, ProgIDs and the mail
    // program's add-in key), as its installer does.
    ::setenv("TAVRIN_REGISTRY_SCOPE", "machine", 1);
    std::string out = Run({"--register", ZENTRA_ADDIN_LIBRARY});
    ::unsetenv("TAVRIN_REGISTRY_SCOPE");
    ASSERT_TRUE(RegReadString(TRegistryHive::LocalMachine,
                              "Software\\Microsoft\\Office\\Outlook\\Addins\\ZentraAddIn.AddIn", "LoadBehavior",
                              loadBehavior_));
    EXPECT_EQ(loadBehavior_, "3");
    ASSERT_TRUE(Has(out, "register hr=0x00000000")) << out << " (exit " << exitCode_ << ")";
  }
  void TearDown() override {
    StopTray();
    for (auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    RecomputePaths();
  }

  // outlook-sim with these arguments (and the script, when given); its output.
  std::string Run(std::vector<std::string> args, const std::string& script = "") {
    std::string in;
    if (!script.empty()) {
      in = dir_.Path() + "script" + std::to_string(++runs_) + ".txt";
      WriteFileText(in, script);
      args.push_back("-");
    }
    args.insert(args.begin(), BinDir() + "/outlook-sim");
    std::string outFile = dir_.Path() + "outlook-sim.out";
    exitCode_ = RunProgram(args, in, outFile);
    return ReadFileText(outFile);
  }

  // zentra-sim and the tray program with its settings pointing there and the
  // demo account's password stored.
  void StartServices() {
    simDir_ = dir_.Path() + "sim";
    ASSERT_TRUE(sim_.Start(simDir_)) << sim_.Output();
    const std::string dataDir = GetDataDir();
    ForceDirs(dataDir);
    WriteFileText(GetIniFileName(), "[ESMTPConfig]\nProxyServerPort=" + std::to_string(FreeLoopbackPort()) +
                                        "\n[POP3Config]\nProxyServerPort=" + std::to_string(FreeLoopbackPort()) +
                                        "\n[CardDAV]\nPort=" + std::to_string(FreeLoopbackPort()) +
                                        "\n[Service]\nActiveSyncHost=" + sim_.ActiveSyncHost() +
                                        "\nCaFile=" + sim_.CaFile() + "\n");
    { TStorageManager(GetIniFileName()).SetAccountPassword("demo@zentra.example", "demo"); }
    std::string program = BinDir() + "/Tavrin";
    tray_ = ::fork();
    if (tray_ == 0) {
      int fd = ::open((dir_.Path() + "tavrin.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(tray_, 0);
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }, 30s)) << ReadFileText(dir_.Path() + "tavrin.out");
    // The pipe may listen before the tray program has read the stored
    // passwords; the menus' enabled rule asks for the account.
    ASSERT_TRUE(WaitFor([] { return IsAccountValid("demo@zentra.example"); }, 30s))
        << ReadFileText(dir_.Path() + "tavrin.out");
  }
  void StopTray() {
    if (tray_ <= 0) return;
    ::kill(tray_, SIGTERM);
    int status = 0;
    bool ended = WaitFor([&] { return ::waitpid(tray_, &status, WNOHANG) == tray_; }, 20s);
    if (!ended) {
      ::kill(tray_, SIGKILL);
      ::waitpid(tray_, &status, 0);
    }
    tray_ = -1;
    // A clean end (a sanitizer's report would change the status).
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n" << ReadFileText(dir_.Path() + "tavrin.out");
  }

  // The recorded requests of that command so far (whole files only).
  std::vector<std::string> Recorded(const std::string& command) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(simDir_ + "/requests", ec))
      if (entry.path().filename().string().ends_with("-" + command + ".txt"))
        found.push_back(ReadFileText(entry.path().string()));
    return found;
  }
  std::string WaitRecorded(const std::string& command) {
    std::vector<std::string> found;
    WaitFor([&] { return !(found = Recorded(command)).empty(); }, 30s);
    return found.empty() ? std::string() : found.front();
  }

  // The address book the tray program would have synced.
  void WriteContacts() {
    fs::create_directories(GetDataDir());
    TContactMgr tree(GetDataDir() + "contacts.xml");
    tree.AddAccount("demo@zentra.example");
    tree.AddFolder("demo@zentra.example", "PTY_10", true, "PTY_0", "Sales");
    tree.AddContact("demo@zentra.example", "c1", true, "ann@zentra.example", "Ann Lee", "PTY_10");
    tree.AddContact("demo@zentra.example", "p1", false, "li@mail.example", "Li Lei", "0");
    ASSERT_TRUE(tree.SaveContacts());
  }

  TTestDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  TSimProcess sim_;
  std::string simDir_;
  pid_t tray_ = -1;
  int runs_ = 0;
  std::string loadBehavior_;
  int exitCode_ = -1;
};

const char* const kMails =
    "mail S1 \"\\\\Mailbox\\Sent Items\" sent from=demo@zentra.example to=bob@x.example;carol@y.example "
    "subject=\"Budget <Q3>\" time=1700000000\n"
    "mail R1 \\\\Mailbox\\Inbox received by=demo@zentra.example subject=Offer time=1700000001 "
    "headers=\"Received: by mx\\r\\nx-zk-mid :  ZK-77 \\r\\nSubject: Offer\\r\\n\"\n";

// Recall and Report through each version's own menu, with the tray program
// and the service behind the pipe: the documents reach the service, the
// reported mail lands in the junk folder.
TEST_F(OutlookSimEndToEnd, RecallAndReportReachTheServicePerVersion) {
  StartServices();
  struct TCase {
    std::string version;
    std::string showRecall, recall, showReport, report;
  };
  const TCase cases[] = {
      {"11.0.5608.0", "contextmenu 3", "click \"R&ecall Mail\"", "contextmenu 3", "click \"Repor&t Spam\""},
      {"12.0.6423.1000", "contextmenu", "click \"R&ecall Mail\"", "contextmenu", "click \"Repor&t Spam\""},
      {"14.0.4760.1000", "contextmenu", "ribbon-click Button_RecallMail", "contextmenu",
       "ribbon-click Button_ReportMail"},
  };
  size_t recalls = 0, reports = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    std::string out = Run({}, "outlook " + c.version + " 1033\n" + kMails + "connect\nselect S1\n" + c.showRecall +
                                  "\n" + c.recall + "\nbox-press Yes\nselect R1\n" + c.showReport + "\n" + c.report +
                                  "\nbox-press Yes\nwhere R1\ndisconnect\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_TRUE(Has(out, "connect ZentraAddIn.AddIn hr=0x00000000")) << out;
    EXPECT_TRUE(Has(out, "outlook: sync start 1")) << out;
    // (The box shows the question's line breaks as plain line feeds.)
    EXPECT_TRUE(Has(out, "text=\"Are you sure to recall this mail?\\nThe server will send you an e-mail of "
                         "recall status later.\\nMail subject : Budget <Q3>\"")) << out;
    EXPECT_TRUE(Has(out, "text=\"Are you sure to report this mail as spam?\\nMail subject : Offer\"")) << out;
    EXPECT_TRUE(Has(out, "outlook: move R1 from \\\\Mailbox\\Inbox to \\\\Mailbox\\Junk E-mail")) << out;
    EXPECT_TRUE(Has(out, "where R1 \\\\Mailbox\\Junk E-mail")) << out;
    if (c.version.starts_with("14"))
      EXPECT_TRUE(Has(out, "ribbon Button_RecallMail visible=1 enabled=1")) << out;
    else
      EXPECT_TRUE(Has(out, "\"R&ecall Mail\" enabled=1")) << out;

    ++recalls, ++reports;
    std::vector<std::string> recorded;
    ASSERT_TRUE(WaitFor([&] { return (recorded = Recorded("MailRecall")).size() >= recalls; }, 30s));
    const std::string& recall = recorded.back();
    EXPECT_TRUE(Has(recall, "User: demo@zentra.example\n")) << recall;
    EXPECT_TRUE(Has(recall, "AnswerStatus: 200\n")) << recall;
    EXPECT_TRUE(Has(recall, "<Recipients><Recipient><MailAddr>bob@x.example</MailAddr></Recipient><Recipient>"
                            "<MailAddr>carol@y.example</MailAddr></Recipient></Recipients>"))
        << recall;
    EXPECT_TRUE(Has(recall, "<MessageId>outlook</MessageId><SendTime>1700000000</SendTime>"
                            "<Subject>Budget &lt;Q3&gt;</Subject>"))
        << recall;
    ASSERT_TRUE(WaitFor([&] { return (recorded = Recorded("MailReport")).size() >= reports; }, 30s));
    const std::string& report = recorded.back();
    EXPECT_TRUE(Has(report, "User: demo@zentra.example\n")) << report;
    EXPECT_TRUE(Has(report, "<MessageId>ZK-77</MessageId><Type>5</Type><ReceiveTime>1700000001</ReceiveTime>"))
        << report;
  }

  // Subjects as the mail program may hold them: a lone surrogate becomes the
  // replacement character; a recall whose subject is too big for the pipe's
  // 8192-byte requests is refused at the click, and the user is told why.
  {
    std::string out = Run({}, "outlook 14.0.4760.1000 1033\n"
                              "mail B1 \\\\Mailbox\\Inbox sent from=demo@zentra.example to=bob@x.example "
                              "subject=\"Bad \\uD800 end\" time=1700000100\n"
                              "mail B2 \\\\Mailbox\\Inbox sent from=demo@zentra.example to=bob@x.example "
                              "bigsubject=100000 time=1700000200\n"
                              "connect\nselect B2\nribbon-click Button_RecallMail\nbox-press OK\nlog\n"
                              "select B1\nribbon-click Button_RecallMail\nbox-press Yes\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_TRUE(Has(out, "Mail subject : Bad \xEF\xBF\xBD end\"")) << out;
    EXPECT_TRUE(Has(out, "text=\"This mail cannot be recalled: its subject or an address is too long for a "
                         "request to Tavrin.\"")) << out;
    EXPECT_TRUE(Has(out, "log [ERROR]: recall: the account, subject and message id alone take")) << out;
    recalls += 1;
    std::vector<std::string> recorded;
    EXPECT_TRUE(WaitFor([&] { return (recorded = Recorded("MailRecall")).size() == recalls; }, 30s)) << out;
    bool bad = false;
    for (const auto& r : recorded)
      bad = bad || Has(r, "<SendTime>1700000100</SendTime><Subject>Bad \xEF\xBF\xBD end</Subject>");
    EXPECT_TRUE(bad);
  }

  // A mail to 250 recipients (more than one request holds) is recalled from
  // every one of them: the service gets two recall documents.
  {
    std::string everyone;
    for (int i = 0; i < 250; ++i) everyone += (i ? ";" : "") + Format("colleague-%03d@departments.zentra.example", i);
    std::string out = Run({}, "outlook 14.0.4760.1000 1033\nmail M250 \"\\\\Mailbox\\Sent Items\" sent "
                              "from=demo@zentra.example to=" + everyone + " subject=\"All hands\" time=1700000300\n"
                              "connect\nselect M250\nribbon-click Button_RecallMail\nbox-press Yes\nboxes\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_TRUE(Has(out, "boxes 0\n")) << out;
    recalls += 2;
    std::vector<std::string> recorded;
    ASSERT_TRUE(WaitFor([&] { return (recorded = Recorded("MailRecall")).size() == recalls; }, 30s)) << out;
    int named = 0, documents = 0;
    for (const auto& r : recorded) {
      if (!Has(r, "<SendTime>1700000300</SendTime><Subject>All hands</Subject>")) continue;
      ++documents;
      for (size_t at = r.find("<MailAddr>colleague-"); at != std::string::npos; at = r.find("<MailAddr>colleague-", at + 1))
        ++named;
    }
    EXPECT_EQ(documents, 2);
    EXPECT_EQ(named, 250);
  }

  // "Don't prompt in the future" ticked: the next Recall goes out at once.
  {
    std::string out = Run({}, std::string("outlook 14.0.4760.1000 1033\n") + kMails +
                                  "connect\nselect S1\nribbon-click Button_RecallMail\nbox-tick\nbox-press Yes\n"
                                  "ribbon-click Button_RecallMail\nboxes\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_TRUE(Has(out, "check=\"Don't prompt in the future [ ]\"")) << out;
    EXPECT_TRUE(Has(out, "boxes 0\n")) << out;
    recalls += 2;
    EXPECT_TRUE(WaitFor([&] { return Recorded("MailRecall").size() == recalls; }, 30s)) << out;
    EXPECT_TRUE(Has(ReadFileText(GetDataDir() + "Tavrin_OutlookAddin.ini"), "recall=0")) << out;
  }

  // Once the tray program has stopped, a Recall only asks to start it and
  // the service hears nothing more.
  StopTray();
  std::string out = Run({}, std::string("outlook 12.0.6423.1000 1033\n") + kMails +
                                "connect\nselect S1\ncontextmenu\nclick \"R&ecall Mail\"\n");
  EXPECT_EQ(exitCode_, 0) << out;
  EXPECT_TRUE(Has(out, "text=\"Please start Tavrin to support recalling mail\"")) << out;
  EXPECT_EQ(Recorded("MailRecall").size(), recalls);
}

// With the tray program stopped the commands stay enabled, a click explains
// what to do and nothing is sent; in Chinese too.
TEST_F(OutlookSimEndToEnd, WithoutTheTrayProgramTheInformationBoxAppears) {
  ASSERT_FALSE(IsPipeServerReady(0));
  struct TCase {
    int language;
    std::string recallText, reportText, ok, recall, report;
  };
  const TCase cases[] = {
      {1033, "Please start Tavrin to support recalling mail", "Please start Tavrin to support reporting spam", "OK",
       "R&ecall Mail", "Repor&t Spam"},
      {2052, "需要启动Tavrin, 才能使用撤回功能", "需要启动Tavrin, 才能使用举报功能", "确定", "撤回邮件(&E)",
       "举报垃圾邮件(&T)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.language);
    std::string out = Run({}, "outlook 12.0.6423.1000 " + std::to_string(c.language) + "\n" + kMails +
                                  "connect\nselect S1\ncontextmenu\nclick \"" + c.recall + "\"\nbox-press " + c.ok +
                                  "\nselect R1\ncontextmenu\nclick \"" + c.report + "\"\nwhere R1\nboxes\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_TRUE(Has(out, "box shown title=") && Has(out, "text=\"" + c.recallText + "\"")) << out;
    EXPECT_TRUE(Has(out, "text=\"" + c.reportText + "\"")) << out;
    EXPECT_TRUE(Has(out, "where R1 \\\\Mailbox\\Inbox")) << out;
    EXPECT_FALSE(Has(out, "outlook: move")) << out;
    EXPECT_TRUE(Has(out, "boxes 1\n")) << out;  // the report's box is still open, the recall's was closed
  }
  // The App Paths value starts the tray program (here a stand-in) from the ribbon's button.
  const std::string marker = dir_.Path() + "tray-started";
  const std::string standIn = dir_.Path() + "Tavrin";
  WriteFileText(standIn, "#!/bin/sh\necho \"$#\" > '" + marker + "'\n");
  ::chmod(standIn.c_str(), 0700);
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, kAppPathKey, "", standIn));
  std::string out = Run({}, "outlook 14.0.4760.1000 1033\nconnect\nribbon-click Button_StartAssistant\n");
  EXPECT_EQ(exitCode_, 0) << out;
  EXPECT_TRUE(Has(out, "ribbon-click Button_StartAssistant hr=0x00000000")) << out;
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(marker) == "0\n"; })) << out;

  // A later mail program is refused, and the add-in's log says why.
  out = Run({}, "outlook 15.0.4420.1017 1033\nconnect\nlog\n");
  EXPECT_TRUE(Has(out, "connect ZentraAddIn.AddIn hr=0x80004005\nconnected 0\n")) << out;
  EXPECT_TRUE(Has(out, "log [INFO~]: Outlook version: 15\n")) << out;
  EXPECT_FALSE(Has(out, "outlook: ")) << out;  // nothing added, no group started
}

// The mail program loads a plug-in at start-up when bit 1 of its
// LoadBehavior is set (2 or 3); 0, 1, 8 and 9 leave it unloaded.
TEST_F(OutlookSimEndToEnd, LoadBehaviorBitOneLoadsAtStartUp) {
  const char* const key = "Software\\Microsoft\\Office\\Outlook\\Addins\\ZentraAddIn.AddIn";
  struct TCase {
    const char* value;
    bool loaded;
  };
  for (const TCase& c : {TCase{"0", false}, TCase{"1", false}, TCase{"2", true}, TCase{"3", true},
                         TCase{"8", false}, TCase{"9", false}, TCase{"dword:00000003", true},
                         TCase{"dword:00000009", false}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, key, "LoadBehavior", c.value));
    std::string out = Run({}, "outlook 14.0.4760.1000 1033\nconnect\n");
    EXPECT_EQ(exitCode_, 0) << out;
    EXPECT_EQ(Has(out, "connect ZentraAddIn.AddIn hr=0x00000000\nconnected 1\n"), c.loaded) << out;
    EXPECT_EQ(Has(out, "plug-in ZentraAddIn.AddIn not loaded at start"), !c.loaded) << out;
  }
}

// The compose window's To button: the two-entry menu, the service's address
// book, two addresses added as resolved To recipients; Outlook's own entry
// lets Outlook open its book for the field.
TEST_F(OutlookSimEndToEnd, ComposeWindowButtonsOfferTheServicesAddressBook) {
  WriteContacts();
  std::string out = Run({}, "outlook 14.0.4760.1000 1033\nconnect\ncompose\n"
                            "press To menu=2 to=li@;ann\nrecipients compose\n"
                            "press Bcc menu=1\npress Cc menu=0\ndisconnect\n");
  EXPECT_EQ(exitCode_, 0) << out;
  EXPECT_TRUE(Has(out, "press To result=0 menu ")) << out;
  EXPECT_TRUE(Has(out, "selector opened focus=edtTo")) << out;
  EXPECT_TRUE(Has(out, "recipients compose1 2\n"
                       "recipient To \"Li Lei<li@mail.example>\" address=\"li@mail.example\" resolved\n"
                       "recipient To \"Ann Lee<ann@zentra.example>\" address=\"ann@zentra.example\" resolved\n"))
      << out;
  EXPECT_TRUE(Has(out, "outlook: outlook address book Bcc")) << out;
  EXPECT_FALSE(Has(out, "outlook: outlook address book To")) << out;
  EXPECT_FALSE(Has(out, "outlook: outlook address book Cc")) << out;
}

// Outlook 2003 with Word as the editor: the hook library's copy inside the
// word processor gives the envelope's buttons the same menu.
TEST_F(OutlookSimEndToEnd, WordEnvelopeThroughTheHook) {
  WriteContacts();
  std::string out = Run({}, "outlook 11.0.5608.0 1033\nconnect\ncompose\nword-envelope\n"
                            "word-press Cc menu=2 to=li@ bcc=ann\nword-fields\n"
                            "word-press To menu=1\ndisconnect\n");
  EXPECT_EQ(exitCode_, 0) << out;
  EXPECT_TRUE(Has(out, "word-press Cc result=0 menu ")) << out;
  EXPECT_TRUE(Has(out, "selector opened focus=edtCC")) << out;
  EXPECT_TRUE(Has(out, "word field To \"Li Lei<li@mail.example>;\"")) << out;
  EXPECT_TRUE(Has(out, "word field Bcc \"Ann Lee<ann@zentra.example>;\"")) << out;
  EXPECT_TRUE(Has(out, "word: word address book To")) << out;
}

}  // namespace
