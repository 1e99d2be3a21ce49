// The built program as a real process: start-up, a second copy, shut-down by signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace {

pid_t StartTavrin() {
  std::string program = BinDir() + "/Tavrin";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Exit status, or -signal; -1000 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1000;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1001;
}

class TavrinProcessTest : public ::testing::Test {
 protected:
  std::string LogPath() { return dir_.Path() + "temp/Tavrin/Tavrin.log"; }
  std::string Log() { return ReadFileText(LogPath()); }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
  TTestDir dir_;
};

TEST_F(TavrinProcessTest, StartsOnceAndEndsCleanlyOnSignal) {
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
    EXPECT_EQ(Log().find("TMainForm created", Log().find("TMainForm created") + 1), std::string::npos)
        << "the second copy never built a window";

    ASSERT_EQ(::kill(first, signo), 0);
    EXPECT_EQ(WaitExit(first, std::chrono::seconds(5)), 0);
    std::string log = Log();
    size_t destroyed = log.find("TMainForm destroyed");
    ASSERT_NE(destroyed, std::string::npos) << log;
    EXPECT_LT(log.find("signal " + std::to_string(signo) + " received"), destroyed);
    EXPECT_NE(log.find("Tavrin ends", destroyed), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 6), "\r\n\r\n\r\n") << "the log was closed";
    ::unlink(LogPath().c_str());
  }
}

}  // namespace
