// The real tray program for the Thunderbird tests: its settings pointing at
// a running zentra-sim, the demo account's password stored, started as a
// child process without a display and stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>

class TSimProcess;

class TTrayProcess {
 public:
  TTrayProcess() = default;
  ~TTrayProcess() { Stop(); }
  TTrayProcess(const TTrayProcess&) = delete;
  TTrayProcess& operator=(const TTrayProcess&) = delete;

  // Writes "Tavrin.ini" of the current data folder, starts bin/Tavrin with
  // its output in `outFile` and waits until it answers that it holds the
  // demo account's password. False (Output() tells why) when it does not.
  bool Start(const TSimProcess& sim, const std::string& outFile);
  // SIGTERM and wait; true when it ended cleanly (exit 0) or never ran.
  bool Stop();
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  std::string outFile_;
};
