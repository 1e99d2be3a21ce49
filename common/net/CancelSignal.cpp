// Stop requests for blocking network work.
#include "CancelSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <thread>

#include "SocketErrors.h"

namespace {
// Each thread's installed signal; null means its waits cannot be cancelled. TCancelScope swaps it
// in and out.
thread_local std::shared_ptr<TCancelSignal> t_signal;
// time_point::max() stands for "no deadline", which DeadlinePassed and WaitForSocket test for
// before comparing.
thread_local std::chrono::steady_clock::time_point t_deadline = std::chrono::steady_clock::time_point::max();

// Without an eventfd, waits look at the flag this often.
constexpr int kFallbackSliceMs = 50;
}  // namespace

std::shared_ptr<TCancelSignal> TCancelSignal::Create() { return std::shared_ptr<TCancelSignal>(new TCancelSignal()); }

// On failure eventfd returns -1, so fd_ stays negative and waits fall back to checking the flag in
// slices.
TCancelSignal::TCancelSignal() { fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TCancelSignal::~TCancelSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void TCancelSignal::Cancel() {
  // The exchange lets only the first call write to the eventfd; later calls return at once.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ < 0) return;
  // Never read back: the descriptor stays readable for every later wait.
  uint64_t one = 1;
  ssize_t n;
  // A write interrupted by a signal is retried so the descriptor surely becomes readable.
  do n = ::write(fd_, &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

bool TCancelSignal::Sleep(std::chrono::milliseconds duration) const {
  auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (IsCancelled()) return false;
    // The remaining time is truncated to whole milliseconds: 0.4 ms left gives 0, and Sleep
    // reports the full duration as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kFallbackSliceMs)));
      continue;
    }
    // The poll result is ignored: each pass rechecks both the flag and the time left. The +1 ms
    // makes up for the truncation, so a wait does not end just before the deadline and spin.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX)));
  }
}

// The previous signal is kept so the destructor can restore it; nested scopes must end in reverse
// order of creation.
TCancelScope::TCancelScope(std::shared_ptr<TCancelSignal> signal) : previous_(std::move(t_signal)) {
  t_signal = std::move(signal);
}

TCancelScope::~TCancelScope() { t_signal = std::move(previous_); }

const std::shared_ptr<TCancelSignal>& CurrentCancelSignal() { return t_signal; }

TDeadlineScope::TDeadlineScope(std::chrono::milliseconds budget) : previous_(t_deadline) {
  if (budget.count() <= 0) return;
  // The earlier deadline wins: with 5 s left on an outer scope, an inner budget of 10 s still
  // leaves 5 s.
  t_deadline = std::min(t_deadline, std::chrono::steady_clock::now() + budget);
}

TDeadlineScope::~TDeadlineScope() { t_deadline = previous_; }

bool DeadlinePassed() {
  return t_deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= t_deadline;
}

int WaitForSocket(int fd, short events, int timeoutMs) {
  const std::shared_ptr<TCancelSignal>& signal = t_signal;
  auto deadline = t_deadline;
  // The time-out bounds only this call; an earlier thread deadline still applies.
  if (timeoutMs > 0) deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  const bool limited = deadline != std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (signal && signal->IsCancelled()) return WSAEINTR;
    int wait = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return WSAETIMEDOUT;
      wait = static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX));
    }
    // The second slot is polled only when count is 2.
    pollfd p[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (signal) {
      if (signal->WaitFd() >= 0) {
        p[1].fd = signal->WaitFd();
        count = 2;
      } else if (wait < 0 || wait > kFallbackSliceMs) {
        wait = kFallbackSliceMs;
      }
    }
    // A poll that times out loops back, where the deadline check returns WSAETIMEDOUT or the
    // cancel check runs again.
    int ready = ::poll(p, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SocketErrorFromErrno(errno);
    }
    // Cancellation is checked before readiness, so it wins when both are reported in one poll.
    if (count == 2 && p[1].revents != 0) return WSAEINTR;
    // Errors and hang-ups count as ready: the call that follows reports them.
    if (ready > 0 && p[0].revents != 0) return 0;
  }
}
