/*
 * Tests single-instance control. Claim makes the first copy listen on a Unix socket in the given
 * folder, guarded by a lock file. A later copy sends a message to that socket and reports Second.
 * ReadMessages collects whatever has arrived without blocking. Stale files left by a dead copy do
 * not stop a new first copy, and the socket file goes away with the first copy's object.
 */
#include "SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/TestSupport.h"

namespace {

// Runs `body` in a child process and returns its exit status (or -signal).
template <class F>
pid_t Spawn(F body) {
  // The child runs body and leaves with _exit, so it runs neither the test framework's cleanup nor
  // static destructors copied from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = body();
    ::_exit(code);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  // The codes -1000 and -1001 lie outside both exit statuses and negated signal numbers, so they
  // cannot be mistaken for either.
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1001;
}

std::vector<std::string> CollectMessages(TSingleInstance& first, size_t want) {
  std::vector<std::string> all;
  WaitFor([&] {
    // One call may return no messages or several, so they are gathered until want have arrived or
    // WaitFor gives up.
    for (auto& m : first.ReadMessages()) all.push_back(m);
    return all.size() >= want;
  });
  return all;
}

TEST(SingleInstanceTest, SecondProcessTellsTheFirstAndEnds) {
  TTestDir dir;
  TSingleInstance first(dir.Path());
  ASSERT_EQ(first.Claim(), TInstanceRole::First);
  ASSERT_GE(first.ListenFd(), 0);
  pid_t child = Spawn([&] {
    TSingleInstance second(dir.Path());
    return second.Claim() == TInstanceRole::Second ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitExit(child), 0);
  // The second copy's Claim sends kSecondInstanceMessage to the first before reporting Second.
  EXPECT_EQ(CollectMessages(first, 1), std::vector<std::string>{kSecondInstanceMessage});
  // The socket is private to the user.
  struct stat st {};
  ASSERT_EQ(::stat(first.SocketPath().c_str(), &st), 0);
  // No permission bits are set for group or others.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(SingleInstanceTest, StaleSocketFileDoesNotBlockANewFirstCopy) {
  TTestDir dir;
  // What a crashed copy leaves: a socket file nobody listens on and an unlocked lock file.
  std::string socketPath = dir.Path() + kSingleInstanceName;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socketPath.c_str());
  // Binding creates the socket file. Closing without listening leaves a file on which nobody
  // accepts.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  WriteFileText(dir.Path() + kSingleInstanceName + std::string(".lock"), "");
  ASSERT_FALSE(TSingleInstance::SendMessage(socketPath, "hello")) << "nobody listens on the stale file";

  TSingleInstance first(dir.Path());
  // The lock file is unlocked, so Claim takes over the path despite the stale socket file.
  ASSERT_EQ(first.Claim(), TInstanceRole::First);
  EXPECT_TRUE(TSingleInstance::SendMessage(socketPath, "hello"));
  EXPECT_EQ(CollectMessages(first, 1), std::vector<std::string>{"hello"});
}

TEST(SingleInstanceTest, KilledFirstCopyIsReplaced) {
  TTestDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = Spawn([&] {
    TSingleInstance first(dir.Path());
    if (first.Claim() != TInstanceRole::First) return 1;
    char ok = 1;
    // The byte on the pipe tells the parent that the claim is made before it tries its own.
    if (::write(ready[1], &ok, 1) != 1) return 2;
    for (;;) ::pause();
  });
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  {
    TSingleInstance second(dir.Path());
    // While the holder lives, this copy gets Second. It is destroyed at the end of the block,
    // before the holder is killed.
    EXPECT_EQ(second.Claim(500), TInstanceRole::Second);
  }
  ::kill(holder, SIGKILL);
  // SIGKILL leaves the holder no chance to clean up, so its socket file stays while its lock goes
  // with the process.
  EXPECT_EQ(WaitExit(holder), -SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);
  // Its socket file is still there, its lock is gone.
  EXPECT_TRUE(FileExists(dir.Path() + kSingleInstanceName));
  TSingleInstance next(dir.Path());
  EXPECT_EQ(next.Claim(), TInstanceRole::First);
  pid_t child = Spawn([&] {
    TSingleInstance again(dir.Path());
    return again.Claim() == TInstanceRole::Second ? 0 : 1;
  });
  EXPECT_EQ(WaitExit(child), 0);
  EXPECT_EQ(CollectMessages(next, 1), std::vector<std::string>{kSecondInstanceMessage});
}

TEST(SingleInstanceTest, MessagesAreBoundedAndSocketRemovedOnExit) {
  TTestDir dir;
  std::string socketPath;
  {
    TSingleInstance first(dir.Path());
    ASSERT_EQ(first.Claim(), TInstanceRole::First);
    socketPath = first.SocketPath();
    EXPECT_TRUE(first.ReadMessages().empty()) << "an empty backlog never blocks";
    ASSERT_TRUE(TSingleInstance::SendMessage(socketPath, std::string(10000, 'x')));
    auto messages = CollectMessages(first, 1);
    ASSERT_EQ(messages.size(), 1u);
    // A 10000-byte message arrives cut to 256 bytes.
    EXPECT_EQ(messages[0].size(), 256u);
  }
  // Destroying the first copy removes its socket file.
  EXPECT_FALSE(FileExists(socketPath));
}

TEST(SingleInstanceTest, UnusableFolderFails) {
  TSingleInstance nowhere("/nonexistent-folder-for-tavrin-tests/");
  // Claim reports Failed when the folder does not exist.
  EXPECT_EQ(nowhere.Claim(), TInstanceRole::Failed);
}

}  // namespace
