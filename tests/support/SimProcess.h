// The one launcher of zentra-sim for tests and benchmarks: starts bin/zentra-sim
// as a child process with its own state folder, waits (with a deadline) for
// "zentra-sim ready", reads the endpoints it wrote, and stops it with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The zentra-sim program of this build.
std::string SimProgram();

class TSimProcess {
 public:
  TSimProcess() = default;
  // Stops a running simulator and, inside a test, expects it to end cleanly
  // (exit 0: a sanitizer report makes the status non-zero).
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  // Starts zentra-sim --state stateDir plus `extraArgs` and waits for it to
  // listen; false when it is not built, exits or is not ready within a
  // minute (Output() then tells why). Its stdout and stderr go to
  // "zentra-sim.out" in the state folder.
  bool Start(const std::string& stateDir, const std::vector<std::string>& extraArgs = {});
  // SIGTERM and wait; the exit status, -1 when it had to be killed or did not run.
  int Stop();
  bool Running() const { return pid_ > 0; }

  // Replaces the failure switches of DIR/control by these "key=value" lines;
  // empty: removes the file (the command-line switches apply again).
  void SetSwitches(const std::string& lines) const;

  const std::string& StateDir() const { return stateDir_; }
  const std::string& ActiveSyncHost() const { return activeSyncHost_; }  // "127.0.0.1:port"
  int ActiveSyncPort() const;
  const std::string& CaFile() const { return caFile_; }
  int Pop3Port() const { return pop3Port_; }
  int SmtpPort() const { return smtpPort_; }
  // What the simulator printed so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int pop3Port_ = 0, smtpPort_ = 0;
  std::string stateDir_, activeSyncHost_, caFile_;
};

// One value of an INI file ("" when absent).
std::string IniValue(const std::string& path, const std::string& section, const std::string& key);
