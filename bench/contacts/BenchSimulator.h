// zentra-sim for the contact benchmarks, started by hand (not through the
// tests' launcher) so a benchmark can read the simulator's own CPU time when
// it reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TBenchSimulator {
  pid_t Pid = -1;
  std::string ActiveSyncHost;  // empty: it did not come up within five minutes
  std::string CaFile;          // its CA certificate (PEM)
};

// Starts `bin`/zentra-sim with its state in `state` and `args` after it
// (output dropped), waits for its endpoints, trusts its CA for this process
// and writes the CA into the scratch "Tavrin.ini", which the loaded ActiveSync
// library reads.
TBenchSimulator StartBenchSimulator(const std::string& bin, const std::string& state,
                                    const std::vector<std::string>& args);
