/*
 * Queues jobs from any thread and runs them on the thread that built the dispatcher. Post only
 * queues the job. Send queues it with a shared TSendState and blocks on changed_ until RunPending
 * or Shutdown marks it done. lock_ guards both the queue and every TSendState. Subclasses only
 * supply Wake, which prompts the main thread to call RunPending.
 */
#include "MainThread.h"

#include <exception>

#include "LogFile.h"
#include "StringUtils.h"

struct TMainThreadQueue::TSendState {
  bool done = false;  // the job has run (or been dropped) and been freed
  bool ran = false;
};

namespace {

// The job's unique_ptr is freed when this function returns, even after a throw; until then
// job->Command can still be read for the log.
void RunAndFree(std::unique_ptr<TJobDesc> job) {
  try {
    job->Execute();
  } catch (const std::exception& e) {
    LogError(Format("TMainThread: job (command %d) raised: %s", job->Command, e.what()));
  } catch (...) {
    LogError(Format("TMainThread: job (command %d) raised an unknown exception", job->Command));
  }
}

}  // namespace

TMainThreadQueue::TMainThreadQueue() : mainThread_(std::this_thread::get_id()) {}

TMainThreadQueue::~TMainThreadQueue() { Shutdown(); }

bool TMainThreadQueue::Enqueue(TEntry entry) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return false;
  queue_.push_back(std::move(entry));
  Wake();
  changed_.notify_all();
  return true;
}

bool TMainThreadQueue::SendAtMainThread(std::unique_ptr<TJobDesc> job) {
  if (!job) return false;
  // The closed_ check keeps a shut-down dispatcher from running a job on the main thread as well.
  if (IsMainThread()) {
    // Waiting for ourselves would never end; run it in place.
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_) return false;
    }
    RunAndFree(std::move(job));
    return true;
  }
  // Keeps the dispatcher (its lock and signal) alive while we wait on it.
  TRefPtr<IMainThread> self(this);
  auto send = std::make_shared<TSendState>();
  if (!Enqueue(TEntry{std::move(job), send})) return false;
  std::unique_lock<std::mutex> wait(lock_);
  // send->ran stays false when Shutdown drops the job, so the sender then returns false.
  changed_.wait(wait, [&] { return send->done; });
  return send->ran;
}

bool TMainThreadQueue::PostAtMainThread(std::unique_ptr<TJobDesc> job) {
  if (!job) return false;
  return Enqueue(TEntry{std::move(job), nullptr});
}

int TMainThreadQueue::RunPending() {
  int ran = 0;
  for (;;) {
    TEntry entry;
    {
      // Only the pop happens under the lock. A running job can therefore post further jobs without
      // deadlock, and those jobs run in this same call.
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) break;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    RunAndFree(std::move(entry.job));
    ++ran;
    // The flags are set only after RunAndFree, so a sender wakes after its job has both run and
    // been freed.
    if (entry.send) {
      std::lock_guard<std::mutex> guard(lock_);
      entry.send->ran = true;
      entry.send->done = true;
      changed_.notify_all();
    }
  }
  return ran;
}

size_t TMainThreadQueue::PendingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

void TMainThreadQueue::Shutdown() {
  std::deque<TEntry> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Dropped jobs are freed outside the lock; only after that are their senders marked done, with
  // ran left false.
  for (TEntry& entry : dropped) entry.job.reset();
  std::lock_guard<std::mutex> guard(lock_);
  for (TEntry& entry : dropped)
    if (entry.send) entry.send->done = true;
  changed_.notify_all();
}

void TPlainMainThread::Wake() {
  // RunUntil waits on changed_, which Enqueue signals.
}

bool TPlainMainThread::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RunPending();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short slices: `done` may depend on other threads that do not signal us.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5));
    std::unique_lock<std::mutex> wait(lock_);
    changed_.wait_for(wait, slice, [&] { return HasQueued(); });
  }
}
