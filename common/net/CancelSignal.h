// A stop request for blocking network work. Whoever owns a thread that may
// sit in a connect, a TLS handshake, a read or a retry pause installs a
// signal on it (TCancelScope); Cancel from any other thread then wakes every
// wait of that thread's socket handlers within moments, and they fail with
// WSAEINTR ("the operation was cancelled"). One signal may serve many
// threads (every bridge of a server shares one): Cancel wakes them all.
//
// The wake-up is an eventfd that becomes readable for good on Cancel, so
// waits poll it beside their socket; no descriptor of anyone else is ever
// touched (a shutdown by number could hit a descriptor reused meanwhile).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

class TCancelSignal {
 public:
  // A new, not cancelled signal.
  static std::shared_ptr<TCancelSignal> Create();
  ~TCancelSignal();
  TCancelSignal(const TCancelSignal&) = delete;
  TCancelSignal& operator=(const TCancelSignal&) = delete;

  // Wakes every present and future wait on this signal. Idempotent,
  // thread-safe, never blocks.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable once cancelled (for poll beside other descriptors); -1 when
  // the system gave no eventfd (waits then check IsCancelled in slices).
  int WaitFd() const { return fd_; }
  // Sleeps up to `duration`; false when cancelled before it passed.
  bool Sleep(std::chrono::milliseconds duration) const;

 private:
  TCancelSignal();
  std::atomic<bool> cancelled_{false};
  int fd_ = -1;
};

// Installs `signal` as the calling thread's stop while the scope lives (the
// previous one comes back afterwards). Null installs none.
class TCancelScope {
 public:
  explicit TCancelScope(std::shared_ptr<TCancelSignal> signal);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  std::shared_ptr<TCancelSignal> previous_;
};

// The calling thread's signal, null when none is installed.
const std::shared_ptr<TCancelSignal>& CurrentCancelSignal();

// An overall time limit for the calling thread's blocking network work
// while the scope lives: per-step time-outs bound one wait each, so a peer
// that sends a byte just before each one ran out could hold an exchange for
// ever; with a deadline every wait ends by it, failing with WSAETIMEDOUT.
// Nested scopes keep the earlier deadline. A budget of 0 or less sets none.
class TDeadlineScope {
 public:
  explicit TDeadlineScope(std::chrono::milliseconds budget);
  ~TDeadlineScope();
  TDeadlineScope(const TDeadlineScope&) = delete;
  TDeadlineScope& operator=(const TDeadlineScope&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};

// True when the calling thread has a deadline and it has passed.
bool DeadlinePassed();

// Waits until `fd` reports one of `events` (POLLIN / POLLOUT), the time-out
// or the thread's deadline passes (timeoutMs 0: no limit of its own), or the
// calling thread's signal is cancelled. Returns 0 when ready, else a socket error code: WSAETIMEDOUT,
// WSAEINTR (cancelled) or the poll failure's code.
int WaitForSocket(int fd, short events, int timeoutMs);
