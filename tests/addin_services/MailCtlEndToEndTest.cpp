// tavrin-mailctl -> add-in pipe -> mail service -> zentra-sim over verified
// TLS, with the documents and credentials the simulator recorded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "AccountThreadList.h"
#include "MailRecall.h"
#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "PipeTestSupport.h"
#include "TavrinPath.h"
#include "ThreadSystem.h"
#include "TlsSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct TRunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Starts argv[0] as a path, without a PATH search, and gives it this process's environment. It
// sends stdout and stderr to the two files, which are created or truncated with mode 0600. It
// returns the child's pid, or -1 when posix_spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The const_cast only satisfies posix_spawn's char* const[] parameter. The pointers refer into
  // argv, so argv must outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn requires the argument array to end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class MailCtlEndToEnd : public ::testing::Test {
 protected:
  // The order matters here. The simulator must run first because its host and CA file go into the
  // ini file and into the TLS extra CA. The pipe server is started last and must report ready
  // before any test spawns the tool.
  void SetUp() override {
    // Each of these proxy variables is removed from this process, and so also from every tool
    // started through Spawn, which passes environ along.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      ::unsetenv(name);
    simDir_ = dir_.Path() + "sim";
    // On failure the simulator's own output is printed, showing why it did not start.
    ASSERT_TRUE(sim_.Start(simDir_)) << sim_.Output();
    activeSyncHost_ = sim_.ActiveSyncHost();
    caFile_ = sim_.CaFile();
    ASSERT_FALSE(activeSyncHost_.empty());
    // The settings the tray program's store would have written.
    ForceDirs(GetDataDir());
    // Written as a [Service] section with ActiveSyncHost and CaFile, both taken from the running
    // simulator.
    WriteFileText(GetIniFileName(), "[Service]\nActiveSyncHost=" + activeSyncHost_ + "\nCaFile=" + caFile_ + "\n");
    InitSSLLibrary();
    SetTlsExtraCaFile(caFile_);
    InitThreadSystem(TRefPtr<IMainThread>(new TPlainMainThread()));
    // Only this account gets a password, "demo". Every other address used below has none, and the
    // simulator answers those with 401.
    AddAccountPassword("demo@zentra.example", "demo");
    ASSERT_TRUE(StartPipeServer());
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));
  }
  // Undoes SetUp in reverse. The simulator's exit status must be 0; otherwise its output is shown.
  void TearDown() override {
    StopPipeServer();
    DoneThreadSystem();
    ClearAccounts();
    SetTlsExtraCaFile("");
    if (sim_.Running()) {
      EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
    }
  }

  // Runs tavrin-mailctl from BinDir with the given arguments and polls waitpid with WNOHANG for up
  // to 30 s. On time-out the child is killed and reaped, and the result keeps exitCode -1 with
  // empty output. The same two output files are reused and truncated by every call.
  TRunResult MailCtl(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/tavrin-mailctl");
    TRunResult result;
    std::string out = dir_.Path() + "mailctl.out", err = dir_.Path() + "mailctl.err";
    pid_t pid = Spawn(args, out, err);
    if (pid <= 0) return result;
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    // A child ended by a signal also reports -1, so only a normal exit yields a real code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFileText(out);
    result.err = ReadFileText(err);
    return result;
  }

  // The text of the first recorded request of that command, once it is there.
  std::string RecordedRequest(const std::string& command) {
    // Stays empty when no matching file appears within 20 s, so the find checks below then fail
    // and print the empty record.
    std::string found;
    WaitFor(
        [&] {
          std::error_code ec;
          // The error_code overload yields no entries instead of throwing while the requests
          // directory does not exist yet. The poll then simply tries again.
          for (const auto& entry : std::filesystem::directory_iterator(simDir_ + "/requests", ec)) {
            std::string name = entry.path().filename().string();
            // Whole files only: the recorder writes "<name>.part" first and renames it.
            if (name.ends_with("-" + command + ".txt")) {
              found = ReadFileText(entry.path().string());
              return true;
            }
          }
          return false;
        },
        20s);
    return found;
  }

  TTestDir dir_;
  // Captures the log into a file in the test directory; the tests search it with Contains.
  pipetest::TLogCapture log_{dir_.Path() + "tavrin.log"};
  std::string simDir_;
  TSimProcess sim_;
  std::string activeSyncHost_;
  std::string caFile_;
};

TEST_F(MailCtlEndToEnd, RecallAndReportReachTheServiceWithTheAccountsCredentials) {
  // Two --to options give two Recipient elements. The subject's <, > and & must arrive escaped.
  TRunResult recall = MailCtl({"recall", "--account", "demo@zentra.example", "--to", "bob@x.example", "--to",
                               "carol@y.example", "--subject", "Budget <Q3> & more", "--time", "1700000000"});
  EXPECT_EQ(recall.exitCode, 0) << recall.err;
  EXPECT_EQ(recall.out, "recall request accepted\n");
  std::string recorded = RecordedRequest("MailRecall");
  EXPECT_NE(recorded.find("User: demo@zentra.example\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("AnswerStatus: 200\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("Target: /Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=MailRecall\n"),
            std::string::npos)
      << recorded;
  // No --message-id was given, so the document carries "outlook". The leading newline makes the
  // comparison also cover the line break in front of the body.
  const std::string recallDoc =
      "\n<MailRecall><Mails><Mail><Recipients><Recipient><MailAddr>bob@x.example</MailAddr></Recipient>"
      "<Recipient><MailAddr>carol@y.example</MailAddr></Recipient></Recipients><MessageId>outlook</MessageId>"
      "<SendTime>1700000000</SendTime><Subject>Budget &lt;Q3&gt; &amp; more</Subject></Mail></Mails></MailRecall>";
  // Takes the min so that a record shorter than the expected document is compared whole and fails,
  // instead of substr throwing out_of_range.
  EXPECT_EQ(recorded.substr(recorded.size() - std::min(recorded.size(), recallDoc.size())), recallDoc);

  TRunResult report =
      MailCtl({"report", "--account", "demo@zentra.example", "--time", "1700000001", "--mail-id", "ZK-77"});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  recorded = RecordedRequest("MailReport");
  EXPECT_NE(recorded.find("User: demo@zentra.example\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("AnswerStatus: 200\n"), std::string::npos) << recorded;
  const std::string reportDoc =
      "\n<MailReport><Mails><Mail><MessageId>ZK-77</MessageId><Type>5</Type><ReceiveTime>1700000001</ReceiveTime>"
      "</Mail></Mails></MailReport>";
  EXPECT_EQ(recorded.substr(recorded.size() - std::min(recorded.size(), reportDoc.size())), reportDoc);
  // The service sends asynchronously, so the report's log line is waited for. The recall was sent
  // earlier, so a plain check suffices for it.
  EXPECT_TRUE(WaitFor([&] { return log_.Contains("MailReport for demo@zentra.example sent"); }));
  EXPECT_TRUE(log_.Contains("MailRecall for demo@zentra.example sent"));
  EXPECT_FALSE(log_.Contains(":demo"));  // the password never reaches the log
}

TEST_F(MailCtlEndToEnd, CheckPrintsValidOrInvalid) {
  // Both answers exit with 0; only stdout tells valid from invalid.
  TRunResult valid = MailCtl({"check", "demo@zentra.example"});
  EXPECT_EQ(valid.exitCode, 0) << valid.err;
  EXPECT_EQ(valid.out, "valid\n");
  TRunResult invalid = MailCtl({"check", "someone@zentra.example"});
  EXPECT_EQ(invalid.exitCode, 0) << invalid.err;
  EXPECT_EQ(invalid.out, "invalid\n");
}

TEST_F(MailCtlEndToEnd, WithoutAPasswordTheRequestGoesOutWithAnEmptyOne) {
  // The tool still exits 0 because the request is only queued. The 401 shows in the simulator's
  // record and the failure in the log.
  TRunResult recall = MailCtl({"recall", "--account", "nobody@zentra.example", "--to", "bob@x.example", "--subject",
                               "", "--time", "5", "--message-id", "<m1@host>"});
  EXPECT_EQ(recall.exitCode, 0) << recall.err;
  std::string recorded = RecordedRequest("MailRecall");
  EXPECT_NE(recorded.find("User: nobody@zentra.example\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("AnswerStatus: 401\n"), std::string::npos) << recorded;
  EXPECT_TRUE(log_.Contains("No Password.."));
  EXPECT_TRUE(WaitFor([&] { return log_.Contains("MailRecall for nobody@zentra.example failed"); }));
}

TEST_F(MailCtlEndToEnd, ServiceRefusalsGiveFalse) {
  // Calls SendMailRecall in this process, without the pipe or the tool, so the error text can be
  // checked directly.
  TMailEndpoint endpoint;
  ASSERT_TRUE(ParseMailEndpoint(activeSyncHost_, endpoint));
  TMailRecallInfoList list;
  auto info = std::make_unique<TMailRecallInfo>();
  info->AddRecipient("bob@x.example");
  info->SetMessageId("outlook");
  list.Add(std::move(info));
  std::string error;
  EXPECT_TRUE(SendMailRecall(endpoint, "demo@zentra.example", "demo", nullptr, &list, &error)) << error;
  EXPECT_FALSE(SendMailRecall(endpoint, "demo@zentra.example", "wrong", nullptr, &list, &error));
  EXPECT_NE(error.find("401"), std::string::npos) << error;
  // From here on, the control file makes the simulator answer with status 500, although the
  // credentials are right.
  WriteFileText(simDir_ + "/control", "http-status=500\n");
  EXPECT_FALSE(SendMailRecall(endpoint, "demo@zentra.example", "demo", nullptr, &list, &error));
  EXPECT_NE(error.find("500"), std::string::npos) << error;
}

TEST_F(MailCtlEndToEnd, CommandLineErrorsAndAMissingTrayProgram) {
  TRunResult help = MailCtl({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("tavrin-mailctl [OPTIONS] recall"), std::string::npos);
  // Each of these must fail with exit code 2 and "Usage" on stderr. The cases are: no arguments,
  // an unknown command, check without an address, recall without --to, a time that is not a
  // number, a time above the int32 range (99999999999 > 2147483647), and an unknown option.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"bogus"},
      {"check"},
      {"recall", "--account", "a@x", "--subject", "s", "--time", "1"},  // no --to
      {"report", "--account", "a@x", "--time", "soon", "--mail-id", "m"},
      {"report", "--account", "a@x", "--time", "99999999999", "--mail-id", "m"},
      {"check", "a@x", "--frobnicate"},
  };
  for (const auto& args : wrong) {
    TRunResult r = MailCtl(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
  }
  // With the pipe server gone, the tool must exit with 1 and say "not running". "--wait 0" keeps
  // it from waiting for the server to appear.
  StopPipeServer();
  TRunResult check = MailCtl({"check", "demo@zentra.example", "--wait", "0"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.err.find("not running"), std::string::npos) << check.err;
}

}  // namespace
