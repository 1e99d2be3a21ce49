/*
 * Starts the simulator program as a child process, waits for it to be ready, and stops it again.
 * Start spawns it with posix_spawn, sends its stdout and stderr to one file in the state folder,
 * and polls that file for the ready line while also checking whether the child has exited. Once
 * the simulator is ready, Start reads endpoints.ini for the ActiveSync host, the CA file and the
 * POP3 and ESMTP ports. Stop sends SIGTERM, waits up to 20 seconds and then uses SIGKILL.
 * SetSwitches passes settings to the running simulator through a control file. IniValue is a small
 * line-by-line INI reader that tests use too.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

extern char** environ;

namespace {

// Strips spaces, tabs, CR and LF from both ends; a string that is all blanks gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

// The environment variable wins; when it is unset, the folder compiled into the test program is
// used.
std::string SimProgram() {
  std::string dir = BinDir();
  // gtest_discover_tests may not pass the environment on; the build knows.
  if (dir.empty()) dir = TAVRIN_TEST_BIN_DIR;
  return dir + "/zentra-sim";
}

TSimProcess::~TSimProcess() {
  // A pid below zero means nothing was started, the start failed, or Stop already reaped the
  // child, so there is nothing to stop or check.
  if (pid_ < 0) return;
  int status = Stop();
  // After the last test has finished, for example when a static object is destroyed, there is no
  // current test to attach an expectation to, so the status is not checked.
  if (::testing::UnitTest::GetInstance()->current_test_info()) {
    EXPECT_EQ(status, 0) << "zentra-sim did not end cleanly:\n" << Output();
  }
}

bool TSimProcess::Start(const std::string& stateDir, const std::vector<std::string>& extraArgs) {
  stateDir_ = stateDir;
  std::string program = SimProgram();
  if (!FileExists(program)) return false;
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  std::string ready = stateDir + "/endpoints.ini";
  // Removing the old endpoints.ini keeps values left by an earlier run in the same folder from
  // being read as this run's.
  std::filesystem::remove(ready, ec);
  std::string outFile = stateDir + "/zentra-sim.out";

  std::vector<std::string> argv = {program, "--state", stateDir};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File descriptor 1 is opened onto the file first and then duplicated onto 2; in the other
  // order, stderr would point at the test's own stdout.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be the full path that SimProgram builds.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;

  bool exited = false;
  bool up = WaitFor(
      [&] {
        int status = 0;
        // A child that has exited is reaped here; pid_ is then cleared so that Stop and the
        // destructor never signal a pid that has already been reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          exited = true;
          return true;
        }
        // Each poll rereads the whole output file and looks for the exact ready line, newline
        // included.
        return Output().find("zentra-sim ready\n") != std::string::npos;
      },
      std::chrono::seconds(60));
  if (exited) pid_ = -1;
  if (!up || exited) return false;
  activeSyncHost_ = IniValue(ready, "Service", "ActiveSyncHost");
  caFile_ = IniValue(ready, "Service", "CaFile");
  pop3Port_ = std::atoi(IniValue(ready, "POP3Config", "ServerPort").c_str());
  smtpPort_ = std::atoi(IniValue(ready, "ESMTPConfig", "ServerPort").c_str());
  // Missing ports read as 0 through atoi; only a missing ActiveSync host makes the start count as
  // failed.
  return !activeSyncHost_.empty();
}

int TSimProcess::Stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  pid_t pid = pid_;
  // The pid is copied so the lambda does not depend on pid_, which is cleared below.
  bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid_ = -1;
  // Only a normal exit gives its exit code. A child that ends by a signal, SIGTERM or SIGKILL
  // included, gives -1. A simulator that handles SIGTERM and exits with 0 gives 0.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TSimProcess::SetSwitches(const std::string& lines) const {
  std::string path = stateDir_ + "/control";
  if (lines.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  // Written aside and renamed, so the simulator never reads half a file.
  WriteFileText(path + ".part", lines);
  // Within one folder the rename replaces the old control file in one step, so a reader sees
  // either the old file or the new one.
  std::filesystem::rename(path + ".part", path);
}

int TSimProcess::ActiveSyncPort() const {
  size_t colon = activeSyncHost_.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(activeSyncHost_.c_str() + colon + 1);
}

std::string TSimProcess::Output() const {
  std::string path = stateDir_ + "/zentra-sim.out";
  return FileExists(path) ? ReadFileText(path) : "";
}

std::string IniValue(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  std::string line, current;
  while (std::getline(in, line)) {
    line = Trim(line);
    // For example, "[POP3Config]" sets current to "POP3Config". Keys read before the first section
    // belong to section "". The first matching key wins, and key and value are both trimmed.
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (current == section && eq != std::string::npos && Trim(line.substr(0, eq)) == key)
      return Trim(line.substr(eq + 1));
  }
  return "";
}
