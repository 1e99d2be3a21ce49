// Each program answers --help and --version on a terminal without a display
// (no DISPLAY, no WAYLAND_DISPLAY, no Qt platform chosen), ends with 0 and
// starts nothing: no file appears in its home, data or temporary folders.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppHelpers.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> Programs() {
  std::vector<std::string> names;
  std::stringstream list(TAVRIN_INFO_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

// Every file and folder below `root`.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    paths.insert(it->path().string());
  return paths;
}

// Runs `program argument` without a display; its exit status (-1: killed
// after 30 s or not started) and what it wrote to stdout and stderr.
int RunWithoutDisplay(const std::string& program, const std::string& argument, const std::string& outFile,
                      const std::string& errFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string path = BinDir() + "/" + program;
  char* argv[] = {path.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return -1;
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramInfoTest, HelpAndVersionAnswerWithoutADisplayAndStartNothing) {
  const std::vector<std::string> programs = Programs();
  ASSERT_FALSE(programs.empty());
  TTestDir dir;
  const std::string scratch = dir.Path() + "out/";
  fs::create_directories(scratch);
  for (const std::string& program : programs) {
    for (const std::string argument : {"--help", "--version"}) {
      SCOPED_TRACE(program + " " + argument);
      const std::string out = scratch + "stdout", err = scratch + "stderr";
      WriteFileText(out, "");
      WriteFileText(err, "");
      const std::set<std::string> before = Tree(dir.Path());
      EXPECT_EQ(RunWithoutDisplay(program, argument, out, err), 0) << ReadFileText(err);
      const std::string text = ReadFileText(out);
      if (argument == "--version") {
        EXPECT_EQ(text, program + " " + GetAppVersion() + "\n");
      } else {
        EXPECT_EQ(text.rfind("Usage:", 0), 0u) << text;
        EXPECT_NE(text.find(program), std::string::npos) << text;
      }
      EXPECT_EQ(ReadFileText(err), "");
      // Nothing was created: no settings, log, socket or data file.
      EXPECT_EQ(Tree(dir.Path()), before);
    }
  }
}

}  // namespace
