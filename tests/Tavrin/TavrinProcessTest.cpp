// The built program as a real process: start-up, a second copy, shut-down by
// signal, the command line, and a desktop whose tray comes late.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

// The speed-up servers and the CardDAV server of a test's program listen on
// free ports, never on the built-in 1025, 1110 and 6266 another program or
// test may hold.
void UseFreeSpeedupPorts(const std::string& dataDir) {
  // The folder is created first because the ini is written before the program has ever run there;
  // the start-up test later finds [Service] added beside these sections.
  ForceDirs(dataDir);
  WriteFileText(dataDir + "Tavrin.ini", "[ESMTPConfig]\nProxyServerPort=" + std::to_string(FreeLoopbackPort()) +
                                            "\n[POP3Config]\nProxyServerPort=" +
                                            std::to_string(FreeLoopbackPort()) + "\n[CardDAV]\nPort=" +
                                            std::to_string(FreeLoopbackPort()) + "\n");
}

// Starts the program with `args`; `display` empty: Qt's offscreen platform.
// Its standard output goes to `outFile` when one is named.
pid_t StartTavrin(const std::vector<std::string>& args = {}, const std::string& display = "",
                  const std::string& outFile = "") {
  std::string program = BinDir() + "/Tavrin";
  // The child sets its environment, redirects output and execs the program, while the parent
  // returns the child's pid. A failed fork returns -1, which the callers' ASSERT_GT catches.
  pid_t pid = ::fork();
  if (pid == 0) {
    // With no display, Qt runs offscreen. Otherwise QT_QPA_PLATFORM is removed so Qt picks its
    // platform from the given DISPLAY.
    if (display.empty()) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
      ::setenv("DISPLAY", display.c_str(), 1);
    }
    if (!outFile.empty()) {
      // Standard output and standard error both go to the same file, which is truncated at each
      // start, so the help test reads only this run's text.
      int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // execv needs argv[0] and a null terminator. If exec fails, the child ends with 127, which
    // WaitExit reports as status 127.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Exit status, or -signal; -1000 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  // WNOHANG polls without blocking. A match both reaps the child and fills `status`; for example,
  // an unhandled SIGTERM yields -15.
  bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The killed child is still reaped, and -1000 lies outside both exit codes (0..255) and
    // negated signal numbers, so a time-out cannot be mistaken for a real ending.
    return -1000;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1001;
}

class TavrinProcessTest : public ::testing::Test {
 protected:
  // The program's log, which it writes under the test's temporary folder.
  std::string LogPath() { return dir_.Path() + "temp/Tavrin/Tavrin.log"; }
  std::string Log() { return ReadFileText(LogPath()); }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
  TTestDir dir_;
};

TEST_F(TavrinProcessTest, StartsOnceAndEndsCleanlyOnSignal) {
  UseFreeSpeedupPorts(dir_.Path() + "appdata/Tavrin/");
  // The whole start, second-copy and stop cycle runs once per signal. The log is unlinked at the
  // end of each round, so the next round's searches see only its own lines.
  for (int signo : {SIGTERM, SIGINT}) {
    pid_t first = StartTavrin();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Main>> TMainForm created"); })) << Log();
    std::string ini = ReadFileText(dir_.Path() + "appdata/Tavrin/Tavrin.ini");
    EXPECT_NE(ini.find("[ESMTPConfig]"), std::string::npos);
    EXPECT_NE(ini.find("[Service]"), std::string::npos);

    // A second copy ends at once and wakes the first.
    pid_t second = StartTavrin();
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(WaitFor([&] { return LogHas("another copy of the program was started"); }));
    // Searches for a second "TMainForm created" after the first one; npos means only one window
    // was ever built across both copies.
    EXPECT_EQ(Log().find("TMainForm created", Log().find("TMainForm created") + 1), std::string::npos)
        << "the second copy never built a window";

    ASSERT_EQ(::kill(first, signo), 0);
    EXPECT_EQ(WaitExit(first, std::chrono::seconds(5)), 0);
    std::string log = Log();
    size_t destroyed = log.find("TMainForm destroyed");
    ASSERT_NE(destroyed, std::string::npos) << log;
    // The signal must be logged before the form is destroyed, and "Tavrin ends" only after it,
    // which pins the order of shutdown.
    EXPECT_LT(log.find("signal " + std::to_string(signo) + " received"), destroyed);
    EXPECT_NE(log.find("Tavrin ends", destroyed), std::string::npos);
    // The last six characters must be three CR-LF pairs, the mark the program leaves when it
    // closes its log.
    EXPECT_EQ(log.substr(log.size() - 6), "\r\n\r\n\r\n") << "the log was closed";
    ::unlink(LogPath().c_str());
  }
}

TEST_F(TavrinProcessTest, HelpAndVersionAnswerWithoutStartingTheTrayProgram) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;
  } cases[] = {
      {{"--version"}, 0, "Tavrin 1.0.0.1\n"},
      {{"--help"}, 0, "Usage: Tavrin [--help | --version]"},
      {{"-h"}, 0, "Usage: Tavrin [--help | --version]"},
      {{"--bogus"}, 2, "Tavrin: unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string out = dir_.Path() + "out.txt";
    pid_t pid = StartTavrin(c.args, "", out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), c.status);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the expected text. For example, "--bogus" must exit with 2 and start with the unknown-option
    // line.
    EXPECT_EQ(ReadFileText(out).rfind(c.printed, 0), 0u) << ReadFileText(out);
    // Neither a log nor an ini file may appear, which shows the tray program never started.
    EXPECT_FALSE(FileExists(LogPath())) << "nothing of the tray program started";
    EXPECT_FALSE(FileExists(dir_.Path() + "appdata/Tavrin/Tavrin.ini"));
  }
}

// A child process ended at the end of a scope.
struct TChild {
  pid_t pid = -1;
  ~TChild() {
    // A pid of 0 or below means nothing to end: either nothing was spawned, or the test already
    // reaped the child and reset pid to -1.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
};

// Unlike StartTavrin, this uses execvp, so args[0] is looked up on PATH. Output is discarded, and
// `keepFd` is duplicated onto descriptor 3 for a child that writes there.
pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int keepFd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (keepFd >= 0) ::dup2(keepFd, 3);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST_F(TavrinProcessTest, TrayIconAppearsWhenTheTrayStartsAfterTheProgram) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/trayer", X_OK) != 0)
    GTEST_SKIP() << "Xvfb and trayer are needed (scripts/install-deps)";
  UseFreeSpeedupPorts(dir_.Path() + "appdata/Tavrin/");
  // A private display; Xvfb picks a free number and writes it to fd 3.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  TChild xvfb;
  // The pipe's write end becomes Xvfb's descriptor 3, matching "-displayfd 3".
  xvfb.pid = Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, "", pipeFds[1]);
  ::close(pipeFds[1]);
  std::string number;
  char ch;
  while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(pipeFds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  // TChild objects end in reverse order of declaration, so trayer stops first and Xvfb last, after
  // everything that uses the display.
  TChild tavrin;
  tavrin.pid = StartTavrin({}, display);
  ASSERT_TRUE(WaitFor([&] { return LogHas("Main>> TMainForm created"); })) << Log();
  // No tray exists yet on the fresh display, so the program must report that it is waiting for
  // one.
  EXPECT_TRUE(LogHas("the desktop has no system tray yet; the icon appears when it does")) << Log();
  EXPECT_FALSE(LogHas("the system tray appeared"));

  TChild trayer;
  trayer.pid = Spawn({"trayer", "--edge", "top", "--widthtype", "request"}, display);
  EXPECT_TRUE(WaitFor([&] { return LogHas("TTrayIcon: the system tray appeared; icon shown"); })) << Log();
  ASSERT_EQ(::kill(tavrin.pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(tavrin.pid, std::chrono::seconds(10)), 0);
  // The child was already reaped by WaitExit, so TChild must not signal or wait on that pid again.
  tavrin.pid = -1;
}

}  // namespace
