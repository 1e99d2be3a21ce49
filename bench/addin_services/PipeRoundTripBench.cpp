// CheckAccountValid round trips through the add-in socket, one client after
// another, as the add-in asks whenever Outlook redraws its buttons. Prints
// the median and tail of single round trips and the rate.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"

namespace {

// Accepts every mail report and recall and does nothing with them, since only the account check is
// timed here.
class TNoMailService : public TInterfaced<IMailService> {
 public:
  bool ReportMails(const std::string&, const std::string&, std::unique_ptr<TMailReportInfoList>) override {
    return true;
  }
  bool RecallMails(const std::string&, const std::string&, std::unique_ptr<TMailRecallInfoList>) override {
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  // mkdtemp fills in the X's in place. XDG_RUNTIME_DIR is then overwritten for this process before
  // the server starts, and the folder is removed after Stop.
  char folder[] = "/tmp/tavrin-pipebench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", folder, 1);

  TAccountList accounts;
  accounts.AddAccountPassword("demo@zentra.example", "demo");
  TOutlookAddinPipeServer server(TRefPtr<IMailService>(new TNoMailService()), accounts);
  if (!server.Start()) return 1;
  // Polls readiness every millisecond for up to 5 s. If the server never becomes ready the run
  // still goes on, and the failures show in the counts.
  auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!IsPipeServerReady(0) && std::chrono::steady_clock::now() < ready)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  int allFailures = 0;
  // Without and with the readiness check the add-in makes before asking.
  for (bool withReadyCheck : {false, true}) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(rounds));
    int failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      // Without the readiness check, the && skips it entirely. With it, a false readiness answer
      // counts as a failed round without asking about the account, and both calls fall inside the
      // timed span.
      bool ok = (!withReadyCheck || IsPipeServerReady(50)) && IsAccountValid("demo@zentra.example");
      auto t1 = std::chrono::steady_clock::now();
      if (!ok) ++failures;
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    // Picks from the sorted times at index floor(q·(n−1)); for 5000 rounds the median is element
    // 2499 and p99 is element 4949.
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    std::printf("CheckAccountValid round trips%s: %d (%d failed)\n",
                withReadyCheck ? " after IsPipeServerReady" : "", rounds, failures);
    std::printf("  median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", at(0.5), at(0.9), at(0.99),
                micros.back());
    std::printf("  %.0f round trips per second\n", rounds / total);
    allFailures += failures;
  }
  server.Stop();
  std::filesystem::remove_all(folder);

  // Exit 2 for any failed round trip keeps this case apart from 1, which means the temp folder or
  // the server could not be set up.
  return allFailures == 0 ? 0 : 2;
}
