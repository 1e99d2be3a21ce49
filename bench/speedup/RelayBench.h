// Sections of the speed-up benchmark that compare the bridge with other ways
// to reach the same server and hold many idle sessions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Throughput of one way of retrieving over several rounds: the best and the
// median, since other work on a shared machine only ever slows a round down.
struct TThroughput {
  std::vector<double> rounds;  // MiB/s
  double Best() const { return rounds.empty() ? 0 : *std::max_element(rounds.begin(), rounds.end()); }
  double Median() const {
    if (rounds.empty()) return 0;
    std::vector<double> sorted = rounds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

class TSimPeer;
class TStorageManager;

struct TRetrResult {
  double seconds = 0;
  int64_t bytes = 0;  // message bytes the client received
  std::string body;   // the answer's lines as sent (dot-stuffed), without the "." line
};

// POP3 RETR 1 for `user` over a plain stream or TLS; false on any failure.
// SpeedupBench.cpp.
bool Retrieve(int port, bool tls, const std::string& user, const std::string& password, TRetrResult& result);

// 4. A 20 MiB RETR from a plain dovecot directly, through the bridge as a
// plain relay and through nginx's mail proxy, taking turns; throughput as
// ratios to direct. `dir` is a scratch folder.
void RelayFigures(TStorageManager& store, const std::string& dir, const std::string& message);
// 5. `count` logged-in idle sessions through the bridge: memory per session
// and how long closing the server takes with all of them open. The
// simulator's data holds the accounts "idle<N>@zentra.example" / "pw".
void IdleFigures(TSimPeer& sim, TStorageManager& store, int count);
