/*
 * Starts and stops the real tray program as a child for end-to-end tests. Start writes the ini
 * with fresh loopback ports and the simulator's host and CA file, stores the demo password, and
 * forks the program with its output in a file. It then waits until the pipe answers and the
 * account is valid. Stop sends SIGTERM, falls back to SIGKILL after 20 seconds, and reaps the
 * child.
 */
#include "TrayProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "OutlookAddinPipeClient.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

bool TTrayProcess::Start(const TSimProcess& sim, const std::string& outFile) {
  outFile_ = outFile;
  // Removed before the fork so the child inherits no proxy settings for its connections to the
  // simulator.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    ::unsetenv(name);
  ForceDirs(GetDataDir());
  WriteFileText(GetIniFileName(), "[ESMTPConfig]\nProxyServerPort=" + std::to_string(FreeLoopbackPort()) +
                                      "\n[POP3Config]\nProxyServerPort=" + std::to_string(FreeLoopbackPort()) +
                                      "\n[CardDAV]\nPort=" + std::to_string(FreeLoopbackPort()) +
                                      "\n[Service]\nActiveSyncHost=" + sim.ActiveSyncHost() +
                                      "\nCaFile=" + sim.CaFile() + "\n");
  { TStorageManager(GetIniFileName()).SetAccountPassword("demo@zentra.example", "demo"); }
  std::string program = BinDir() + "/Tavrin";
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  // The pipe may listen before the stored passwords are read.
  return WaitFor([] { return IsPipeServerReady(0) && IsAccountValid("demo@zentra.example"); }, 30s);
}

bool TTrayProcess::Stop() {
  // A pid of zero or less means never started or already stopped, so a repeated Stop, as from the
  // destructor, returns true.
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  int status = 0;
  bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 20s);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // True only for an exit within the wait with status 0; a child ended by SIGKILL or any signal
  // gives false.
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TTrayProcess::Output() const { return ReadFileText(outFile_); }
