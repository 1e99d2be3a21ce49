/*
 * Runs background jobs on worker threads. A TJobThread's Loop takes jobs from a queue in a TState
 * that it shares by pointer with its owner, so a detached worker keeps its state alive; PostJob,
 * Stop and the worker meet on that state's lock. TJobThreadPool hands each job to an idle worker,
 * a new one, or, past the cap, a random running one, under its own lock_.
 */
#include "JobThread.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>

#include "LogFile.h"
#include "StringUtils.h"

// ---------------------------------------------------------------- TVector

TVector::TVector(uint32_t elementSize)
    : elementSize_(elementSize == 0 ? 1 : elementSize),
      buffer_(new uint8_t[static_cast<size_t>(capacity_) * elementSize_]) {}

// Doubles from the current capacity until needed fits, e.g. 16 with 40 needed goes to 32 and then
// 64; held elements are copied over and the old buffer is freed.
void TVector::Reserve(uint32_t needed) {
  uint32_t capacity = capacity_;
  while (capacity < needed) capacity *= 2;
  if (capacity == capacity_) return;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity) * elementSize_]);
  std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(count_) * elementSize_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

void TVector::Push(const void* source, uint32_t n) {
  if (n == 0) return;
  Reserve(count_ + n);
  std::memcpy(buffer_.get() + static_cast<size_t>(count_) * elementSize_, source, static_cast<size_t>(n) * elementSize_);
  count_ += n;
}

bool TVector::Pop(void* destination, uint32_t n) {
  if (n > count_) return false;
  count_ -= n;
  if (n > 0)
    std::memcpy(destination, buffer_.get() + static_cast<size_t>(count_) * elementSize_,
                static_cast<size_t>(n) * elementSize_);
  return true;
}

// ---------------------------------------------------------------- TJobDesc

void TJobDesc::PushString(const std::string& s) {
  if (!strings_) strings_ = std::make_unique<std::vector<std::string>>();
  strings_->push_back(s);
}

std::string TJobDesc::PopString() {
  if (!strings_ || strings_->empty()) return {};
  std::string s = std::move(strings_->back());
  strings_->pop_back();
  return s;
}

void TJobDesc::PushByte(uint8_t b) {
  if (!bytes_) bytes_ = std::make_unique<TVector>(1);
  bytes_->Push(&b, 1);
}

uint8_t TJobDesc::PopByte() {
  uint8_t b = 0;
  if (bytes_) bytes_->Pop(&b, 1);
  return b;
}

// ---------------------------------------------------------------- TJobThread

namespace {

// Far above any real backlog; posting stops there.
constexpr size_t kMaxQueuedJobs = 0x7FFFFFF;
// A stop request is noticed within this time even without a wake-up.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Takes ownership, so the job is freed when this returns whether Execute finished or threw; a
// thrown exception is logged with the job's Command and does not reach Loop.
void RunJob(std::unique_ptr<TJobDesc> job) {
  try {
    job->Execute();
  } catch (const std::exception& e) {
    LogError(Format("TJobThread: job (command %d) raised: %s", job->Command, e.what()));
  } catch (...) {
    LogError(Format("TJobThread: job (command %d) raised an unknown exception", job->Command));
  }
}

void RunProc(const TJobProc& proc, const char* what) {
  if (!proc) return;
  try {
    proc();
  } catch (...) {
    LogError(Format("TJobThread: %s procedure raised", what));
  }
}

}  // namespace

struct TJobThread::TState {
  std::mutex lock;  // guards queue
  // The queue's length is the count of jobs waiting; `pending` wakes the
  // worker when it grows or when the worker is told to end.
  std::deque<std::unique_ptr<TJobDesc>> queue;
  std::condition_variable pending;
  std::atomic<bool> terminated{true};
  // Set by PostJob when a job is queued and recomputed by the worker after each job, so it stays
  // true from posting until the queue is drained and the last job has returned.
  std::atomic<bool> busy{false};
  std::atomic<int> threadId{0};
  TJobProc init;
  TJobProc done;

  std::mutex endLock;  // guards ended
  std::condition_variable endSignal;
  bool ended = false;
};

TJobThread::TJobThread() = default;

TJobThread::~TJobThread() {
  if (thread_.joinable()) Stop(kPoolStopTimeoutMs);
}

bool TJobThread::Start(TJobProc init, TJobProc done) {
  if (thread_.joinable()) return false;
  // A fresh state each time: a worker detached by an earlier Stop may still hold the old one.
  auto state = std::make_shared<TState>();
  state->terminated = false;
  state->busy = false;
  state->init = std::move(init);
  state->done = std::move(done);
  try {
    // Loop gets its own copy of the shared state; state_ is set only once the thread exists, so a
    // failed start leaves the object unstarted.
    thread_ = std::thread(&TJobThread::Loop, state);
  } catch (const std::exception& e) {
    LogError(Format("TJobThread.Start: cannot create thread: %s", e.what()));
    return false;
  }
  state_ = std::move(state);
  return true;
}

void TJobThread::Loop(std::shared_ptr<TState> state) {
  state->threadId = CurrentThreadId();
  RunProc(state->init, "init");
  while (!state->terminated) {
    std::unique_ptr<TJobDesc> job;
    {
      std::unique_lock<std::mutex> wait(state->lock);
      // wait_for returns false only when the time-out passes with neither a stop nor a job, and
      // continue rechecks terminated; the predicate is tested under the lock, so a notify between
      // checks is not lost.
      if (!state->pending.wait_for(wait, kPollInterval, [&] { return state->terminated || !state->queue.empty(); }))
        continue;
      if (state->terminated) break;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    RunJob(std::move(job));
    std::lock_guard<std::mutex> guard(state->lock);
    // Recomputed under the same lock PostJob holds when it sets busy, so a job posted while this
    // one ran keeps the worker busy.
    state->busy = !state->queue.empty();
  }
  RunProc(state->done, "done");
  std::lock_guard<std::mutex> guard(state->endLock);
  state->ended = true;
  state->endSignal.notify_all();
}

bool TJobThread::Stop(int timeoutMs) {
  if (!thread_.joinable()) return false;
  // Taking state_ makes IsBusy, QueuedCount, RequestStop and PostJob see an unstarted worker from
  // here on.
  std::shared_ptr<TState> state = std::move(state_);
  {
    // terminated is set under the lock so the worker cannot test its wait predicate between the
    // store and the notify and then sleep through it.
    std::lock_guard<std::mutex> guard(state->lock);
    state->terminated = true;
  }
  state->pending.notify_all();  // wake the worker now instead of at its next poll
  bool ended;
  {
    std::unique_lock<std::mutex> wait(state->endLock);
    // A negative time-out is treated as 0, which only reports a worker that has already ended.
    ended = state->endSignal.wait_for(wait, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                      [&] { return state->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    // std::thread cannot be killed safely; the worker ends on its own after its job.
    LogError(Format("TJobThread.Stop: worker <%.4d> did not end within %d ms, left running detached",
                    state->threadId.load(), timeoutMs));
    thread_.detach();
  }
  std::deque<std::unique_ptr<TJobDesc>> unrun;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    unrun.swap(state->queue);
    state->busy = false;
  }
  return true;  // `unrun` frees the queued jobs outside the lock
}

void TJobThread::RequestStop() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->terminated = true;
  }
  state_->pending.notify_all();
}

bool TJobThread::PostJob(std::unique_ptr<TJobDesc>&& job) {
  if (!job || !thread_.joinable() || !state_) return false;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // The check comes before the move, so a full queue leaves the job with the caller.
    if (state_->queue.size() >= kMaxQueuedJobs) return false;
    state_->queue.push_back(std::move(job));
    state_->busy = true;
  }
  state_->pending.notify_one();
  return true;
}

bool TJobThread::IsBusy() const { return state_ && state_->busy; }

size_t TJobThread::QueuedCount() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->queue.size();
}

// ---------------------------------------------------------------- TJobThreadPool

namespace {

// Names the worker's log lines. (Workers need no COM apartment here.)
void PoolWorkerInit() { LogThreadName("JobThread"); }

}  // namespace

TJobThreadPool::~TJobThreadPool() {
  std::vector<std::unique_ptr<TJobThread>> workers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Workers are moved out under lock_ and stopped without it, so the waits of up to
    // kPoolStopTimeoutMs each do not hold the pool lock.
    workers.swap(threads_);
  }
  // All at once, so that no worker starts a queued job while another is being stopped.
  for (auto& worker : workers) worker->RequestStop();
  for (auto& worker : workers) {
    worker->Stop(kPoolStopTimeoutMs);
    worker.reset();
  }
}

// Choice order: the first started worker that is idle; otherwise, when the cap is reached and
// mayExceedCap is false, a random started worker (e.g. with 20 all busy, the job joins one of
// their queues); otherwise a freshly started worker appended at the end. SIZE_MAX means the new
// worker could not start.
size_t TJobThreadPool::FindThread(bool mayExceedCap) {
  for (size_t i = 0; i < threads_.size(); ++i)
    if (threads_[i]->IsStarted() && !threads_[i]->IsBusy()) return i;
  if (!mayExceedCap && threads_.size() >= kMaxPoolThreads) {
    std::vector<size_t> running;
    for (size_t i = 0; i < threads_.size(); ++i)
      if (threads_[i]->IsStarted()) running.push_back(i);
    if (!running.empty()) {
      std::uniform_int_distribution<size_t> pick(0, running.size() - 1);
      return running[pick(random_)];
    }
  }
  auto worker = std::make_unique<TJobThread>();
  if (!worker->Start(PoolWorkerInit, {})) {
    LogError("TJobThreadPool: cannot start a worker");
    return SIZE_MAX;
  }
  threads_.push_back(std::move(worker));
  return threads_.size() - 1;
}

std::unique_ptr<TJobThread> TJobThreadPool::AcquireThread() {
  std::lock_guard<std::mutex> guard(lock_);
  // Passing true means a busy worker is never handed out; a new one is started instead, even past
  // the cap.
  size_t index = FindThread(true);
  if (index == SIZE_MAX) return nullptr;
  std::unique_ptr<TJobThread> worker = std::move(threads_[index]);
  threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(index));
  return worker;
}

void TJobThreadPool::ReleaseThread(std::unique_ptr<TJobThread> worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> guard(lock_);
  threads_.push_back(std::move(worker));
}

bool TJobThreadPool::PostJob(std::unique_ptr<TJobDesc>&& job) {
  if (!job) return false;
  std::lock_guard<std::mutex> guard(lock_);
  size_t index = FindThread(false);
  if (index == SIZE_MAX) return false;
  return threads_[index]->PostJob(std::move(job));
}

size_t TJobThreadPool::ThreadCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return threads_.size();
}

size_t TJobThreadPool::BusyThreadCount() {
  std::lock_guard<std::mutex> guard(lock_);
  size_t busy = 0;
  for (auto& worker : threads_)
    if (worker->IsBusy()) ++busy;
  return busy;
}
