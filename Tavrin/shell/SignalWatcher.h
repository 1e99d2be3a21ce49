// Turns SIGTERM and SIGINT into a call on the main thread (a self-pipe read
// by a QSocketNotifier), so that the program shuts down in its normal order.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class TSignalWatcher {
 public:
  // Installs the handlers; `onSignal` runs on the main thread with the signal number.
  explicit TSignalWatcher(std::function<void(int)> onSignal);
  // Restores the default handlers.
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

  bool IsInstalled() const { return notifier_ != nullptr; }

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
