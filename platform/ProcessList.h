// The running processes, read from /proc (each process's comm and the
// target of its exe link).
#pragma once

#include <string>
#include <vector>

struct TProcessInfo {
  int pid = 0;
  std::string comm;  // the kernel's name, at most 15 characters
  std::string exe;   // full program path; empty when not readable (other users)
};

std::vector<TProcessInfo> ListProcesses();

// True when a process's program file name or whole program path equals
// `name` ignoring case. The file name is taken from the exe link, or from comm
// when the link cannot be read; comm also matches when `name` is longer than
// the kernel keeps and begins with it.
bool IsProcessRunning(const std::string& name);
bool ProcessMatches(const TProcessInfo& process, const std::string& name);
