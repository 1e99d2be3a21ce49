// tavrin-mailhost as Thunderbird runs it: messages on its standard input,
// answers on its standard output. Bad input ends in an error answer or a
// clean exit and never reaches the pipe; with the real tray program and
// zentra-sim behind it, recall and report reach the service.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NativeMessagingFrame.h"
#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "TavrinPath.h"
#include "TrayProcess.h"
#include "addin_services/PipeTestSupport.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

// Passed to posix_spawn, so the host inherits the test's environment, including the paths
// RecomputePaths set up.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 4-byte length header followed by the text. For example, "{}" is sent as a header holding 2,
// then the two bytes.
std::string Framed(const std::string& json) { return NativeFrameHeader(static_cast<uint32_t>(json.size())) + json; }

struct THostRun {
  // Stays -1 when spawning failed or the host had to be killed after the timeout.
  int exitCode = -1;
  std::vector<std::string> answers;  // whole frames, in order
  // Must be empty: a host that stops mid-frame leaves its partial bytes here.
  std::string rest;                  // bytes after the last whole frame
  std::string err;
};

// Runs the host with `input` on its standard input (then closed).
THostRun RunHost(const std::string& dir, const std::string& input) {
  // Input and output go through files, so the host reads all of `input` and then end-of-file, and
  // its output can be parsed after it exits.
  const std::string in = dir + "host.in", out = dir + "host.out", err = dir + "host.err";
  WriteFileText(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = BinDir() + "/tavrin-mailhost";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  THostRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // On a failed spawn the run comes back with exitCode -1 and no answers, which fails the callers'
  // checks.
  if (pid <= 0) return run;
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  // A signal is reported as 128 plus its number, the shell convention.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string bytes = ReadFileText(out);
  size_t at = 0;
  // Reads each native-order 4-byte length and the text it covers. For example, 15 + 15 bytes gives
  // one answer, and 3 trailing bytes go to rest.
  while (bytes.size() - at >= 4) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    // Written as a subtraction so a huge length cannot overflow the comparison. A length past the
    // end stops parsing, and the bytes from `at` onward go to rest.
    if (bytes.size() - at - 4 < length) break;
    run.answers.push_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  run.rest = bytes.substr(at);
  run.err = ReadFileText(err);
  return run;
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // EXPECT rather than ASSERT, so a bad answer is reported with its text and the checks on the
  // returned value still run.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

TEST(MailHostProcessTest, BadInputEndsInAnErrorAnswerOrACleanExitAndNeverReachesThePipe) {
  TTestDir dir;
  // Recomputed after TTestDir is created, so the paths point into the new folder.
  RecomputePaths();
  pipetest::TLogCapture log(dir.Path() + "pipe.log");
  TAccountList accounts;
  accounts.AddAccountPassword("demo@zentra.example", "demo");
  auto service = MakeRef<pipetest::TRecordingMailService>();
  TOutlookAddinPipeServer server(service, accounts);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));

  const std::string status = Framed("{\"command\":\"status\"}");
  struct TCase {
    const char* name;
    std::string input;
    std::vector<std::string> errors;  // one per answer; "" for an answer with ok true
    int exitCode;
  };
  // Bytes after an over-long length are never read. For example, in the fourth case the trailing
  // status gets no answer and the exit code is 1. Invalid JSON, by contrast, gets an error answer,
  // and reading continues.
  const TCase cases[] = {
      {"no input", "", {}, 0},
      {"one good message", status, {""}, 0},
      {"length over 1 MiB", NativeFrameHeader(kNativeMaxIncoming + 1) + "{}", {"tooLarge"}, 1},
      {"good message, then a length over 1 MiB, then more",
       status + NativeFrameHeader(0x7FFFFFFF) + status, {"", "tooLarge"}, 1},
      {"half a header", status + std::string("\x10\x00", 2), {""}, 1},
      {"message cut short", NativeFrameHeader(100) + "{\"command\":", {}, 1},
      {"invalid JSON, then a good message", Framed("{command: status}") + status, {"badRequest", ""}, 0},
      {"invalid UTF-8", Framed("{\"command\":\"status\",\"x\":\"\xFF\"}"), {"badRequest"}, 0},
      {"empty message", NativeFrameHeader(0), {"badRequest"}, 0},
      {"unknown command", Framed("{\"command\":\"format\"}"), {"unknownCommand"}, 0},
      {"missing fields of each request",
       Framed("{\"command\":\"recall\",\"account\":\"demo@zentra.example\"}") +
           Framed("{\"command\":\"report\",\"account\":\"demo@zentra.example\",\"time\":1}") +
           Framed("{\"command\":\"checkAccount\"}"),
       {"badRequest", "badRequest", "badRequest"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THostRun run = RunHost(dir.Path(), c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Every answer the host wrote is a whole frame.
    EXPECT_EQ(run.rest, "") << "only whole answers";
    ASSERT_EQ(run.answers.size(), c.errors.size()) << run.err;
    for (size_t i = 0; i < c.errors.size(); ++i) {
      Json::Value answer = Parse(run.answers[i]);
      EXPECT_EQ(answer["ok"].asBool(), c.errors[i].empty()) << run.answers[i];
      EXPECT_EQ(answer["error"].asString(), c.errors[i]) << run.answers[i];
    }
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("tavrin-mailhost: "), std::string::npos) << "a reason on standard error";
    }
  }
  // Even the good status messages were answered by the host alone: no client ever connected to the
  // server and no service call happened.
  EXPECT_EQ(server.ClientsServed(), 0);
  EXPECT_EQ(service->Count(), 0u);
  server.Stop();
}

// The host between a mail program and the real tray program, which posts to
// zentra-sim with the stored password.
TEST(MailHostProcessTest, RoundTripThroughTheRealTrayProgramReachesTheService) {
  TTestDir dir;
  RecomputePaths();
  TSimProcess sim;
  const std::string simDir = dir.Path() + "sim";
  ASSERT_TRUE(sim.Start(simDir)) << sim.Output();
  TTrayProcess tray;
  ASSERT_TRUE(tray.Start(sim, dir.Path() + "tavrin.out")) << tray.Output();

  // The ids 1 to 4 let each answer be matched to its request. Answers come back in request order.
  THostRun run = RunHost(
      dir.Path(),
      Framed("{\"command\":\"checkAccount\",\"account\":\"demo@zentra.example\",\"id\":1}") +
          Framed("{\"command\":\"checkAccount\",\"account\":\"stranger@zentra.example\",\"id\":2}") +
          Framed("{\"command\":\"recall\",\"account\":\"demo@zentra.example\",\"recipients\":[\"bob@x.example\","
                 "\"carol@y.example\"],\"subject\":\"Budget <Q3>\",\"time\":1700000000,\"id\":3}") +
          Framed("{\"command\":\"report\",\"account\":\"demo@zentra.example\",\"time\":1700000001,"
                 "\"mailId\":\"ZK-77\",\"id\":4}"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.answers.size(), 4u) << run.err;
  Json::Value valid = Parse(run.answers[0]), stranger = Parse(run.answers[1]);
  EXPECT_TRUE(valid["valid"].asBool()) << run.answers[0];
  // An unknown account is not an error: the answer is ok, with valid false.
  EXPECT_TRUE(stranger["ok"].asBool());
  EXPECT_FALSE(stranger["valid"].asBool()) << run.answers[1];
  EXPECT_TRUE(Parse(run.answers[2])["ok"].asBool()) << run.answers[2];
  EXPECT_TRUE(Parse(run.answers[3])["ok"].asBool()) << run.answers[3];
  EXPECT_EQ(Parse(run.answers[3])["id"].asInt(), 4);

  // Polls the simulator's requests folder for up to 30 s for a file ending in "-<command>.txt". It
  // returns "" if none appears, which fails the later checks.
  auto recorded = [&](const std::string& command) {
    std::string found;
    WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(simDir + "/requests", ec))
            if (entry.path().filename().string().ends_with("-" + command + ".txt")) {
              found = ReadFileText(entry.path().string());
              return true;
            }
          return false;
        },
        30s);
    return found;
  };
  std::string recall = recorded("MailRecall"), report = recorded("MailReport");
  // The tray program is stopped only after both requests have been seen.
  EXPECT_TRUE(tray.Stop()) << tray.Output();
  EXPECT_NE(recall.find("User: demo@zentra.example\n"), std::string::npos) << recall;
  // Recipients keep their order, and the subject's angle brackets arrive escaped as &lt; and &gt;.
  EXPECT_NE(recall.find("<Recipients><Recipient><MailAddr>bob@x.example</MailAddr></Recipient><Recipient>"
                        "<MailAddr>carol@y.example</MailAddr></Recipient></Recipients><MessageId>outlook</MessageId>"
                        "<SendTime>1700000000</SendTime><Subject>Budget &lt;Q3&gt;</Subject>"),
            std::string::npos)
      << recall;
  EXPECT_NE(report.find("<MessageId>ZK-77</MessageId><Type>5</Type><ReceiveTime>1700000001</ReceiveTime>"),
            std::string::npos)
      << report;
  // A nonzero exit from the simulator fails the test, with its output shown.
  EXPECT_EQ(sim.Stop(), 0) << sim.Output();
}

}  // namespace
