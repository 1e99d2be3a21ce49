#include "StartTavrin.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "AddInLogFile.h"
#include "RegistryStore.h"

extern char** environ;

bool StartTavrin() {
  std::string path;
  if (!RegReadString(TRegistryHive::LocalMachine, kTavrinAppPathKey, "", path) || path.empty()) {
    AddInLog(alError, "StartTavrin: no App Paths value for Tavrin.exe");
    return false;
  }
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    AddInLog(alError, "StartTavrin: cannot start " + path + " (" + std::to_string(error) + ")");
    return false;
  }
  // The mail program keeps running; the program's end is collected here so
  // it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}
