// The local POP3/ESMTP speed-up servers as the main window drives them.
#include "SpeedupServers.h"

#include "AcceleratingServers.h"

namespace {
class TShellAcceleratingServers : public IAcceleratingServers {
 public:
  TShellAcceleratingServers(TStorageManager* store, std::function<void()> onServersStarted) : servers_(store) {
    servers_.OnServersStarted = std::move(onServersStarted);
    // A failed settings test and a port that cannot be bound leave the
    // servers half-started and retrying; the log tells the details, the
    // user hears once why mail through the local ports does not work.
    servers_.OnStartFailed = [] {};
    servers_.SetStatusHandler([](int, int, int) {});
    servers_.OnServersDown = [this](const TServersDownNotice& notice) {
      if (notice_) notice_(ServersDownMessage(notice), ServersDownTitle());
    };
  }
  void SetNoticeHandler(std::function<void(const std::string&, const std::string&)> handler) override {
    notice_ = std::move(handler);
  }
  void StartServers() override { servers_.StartServers(); }
  void StopServers() override { servers_.StopServers(); }
  bool GetIsServersStarted() override { return servers_.GetIsServersStarted(); }

 private:
  std::function<void(const std::string&, const std::string&)> notice_;
  TAcceleratingServers servers_;
};
}  // namespace

std::unique_ptr<IAcceleratingServers> CreateAcceleratingServers(TStorageManager* store,
                                                                std::function<void()> onServersStarted) {
  return std::make_unique<TShellAcceleratingServers>(store, std::move(onServersStarted));
}
