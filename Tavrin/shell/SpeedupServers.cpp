// The local POP3/ESMTP speed-up servers as the main window drives them.
#include "SpeedupServers.h"

#include "AcceleratingServers.h"

namespace {
class TShellAcceleratingServers : public IAcceleratingServers {
 public:
  TShellAcceleratingServers(TStorageManager* store, std::function<void()> onServersStarted) : servers_(store) {
    servers_.OnServersStarted = std::move(onServersStarted);
    // A failed settings test and a port that cannot be bound leave the
    // servers half-started; the log tells why, the window shows nothing.
    servers_.OnStartFailed = [] {};
    servers_.SetStatusHandler([](int, int, int) {});
  }
  void StartServers() override { servers_.StartServers(); }
  void StopServers() override { servers_.StopServers(); }
  bool GetIsServersStarted() override { return servers_.GetIsServersStarted(); }

 private:
  TAcceleratingServers servers_;
};
}  // namespace

std::unique_ptr<IAcceleratingServers> CreateAcceleratingServers(TStorageManager* store,
                                                                std::function<void()> onServersStarted) {
  return std::make_unique<TShellAcceleratingServers>(store, std::move(onServersStarted));
}
