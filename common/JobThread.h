// Background jobs: the job object with its argument stacks, one worker thread
// with its own queue, and the pool of workers that work is posted to. Replies
// that must reach the user interface go through IMainThread (MainThread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Interface.h"

// A growable array of equal-sized elements, used as a byte stack. Capacity
// starts at 16 elements and doubles as needed; it never shrinks.
class TVector {
 public:
  explicit TVector(uint32_t elementSize);
  TVector(const TVector&) = delete;
  TVector& operator=(const TVector&) = delete;

  // Copies n elements from `source` behind the last one.
  void Push(const void* source, uint32_t n);
  // Removes the n elements on top and copies them, in their stored order, to
  // `destination`. Returns false (and copies nothing) when fewer than n are held.
  bool Pop(void* destination, uint32_t n);

  uint32_t ElementSize() const { return elementSize_; }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const uint8_t* Data() const { return buffer_.get(); }

 private:
  void Reserve(uint32_t needed);

  uint32_t elementSize_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 16;
  std::unique_ptr<uint8_t[]> buffer_;
};

// Command values the job subclasses branch on in Execute.
constexpr int32_t kJobCommandWork = 1;
constexpr int32_t kJobCommandReply = 2;

// Abstract job. A subclass sets Command, pushes its arguments and hands the
// job over once (to a worker or to the main-thread dispatcher), which frees it
// after Execute has returned. Arguments come back in reverse order of pushing.
class TJobDesc {
 public:
  TJobDesc() = default;
  TJobDesc(const TJobDesc&) = delete;
  TJobDesc& operator=(const TJobDesc&) = delete;
  virtual ~TJobDesc() = default;

  int32_t Command = 0;

  void PushString(const std::string& s);
  // The most recently pushed string; empty when the stack is empty.
  std::string PopString();
  void PushByte(uint8_t b);
  // The most recently pushed byte; 0 when the stack is empty.
  uint8_t PopByte();

  size_t StringCount() const { return strings_ ? strings_->size() : 0; }
  uint32_t ByteCount() const { return bytes_ ? bytes_->Count() : 0; }

  // Runs on the thread the job was handed to.
  virtual void Execute() = 0;

 private:
  // Both stacks are created on the first push.
  std::unique_ptr<std::vector<std::string>> strings_;
  std::unique_ptr<TVector> bytes_;
};

using TJobProc = std::function<void()>;

// One worker thread with its own job queue. Jobs run one after another in
// posting order. A job that throws is logged and freed; the worker goes on.
class TJobThread {
 public:
  TJobThread();
  ~TJobThread();  // stops the worker (200 ms) when still running
  TJobThread(const TJobThread&) = delete;
  TJobThread& operator=(const TJobThread&) = delete;

  // Starts the thread; `init` runs first on it and `done` last (either may be
  // empty). False when already started or when the thread cannot be created.
  bool Start(TJobProc init = {}, TJobProc done = {});
  // Asks the worker to end and waits up to `timeoutMs` for it. Jobs still
  // queued are freed without running. A worker stuck in a job past the
  // time-out cannot be killed safely: it is detached (its queue state stays
  // alive until it ends) and logged. False when the worker was not started.
  bool Stop(int timeoutMs);
  // Tells the worker to end after its current job without waiting; Stop
  // still has to follow. Lets a caller stop many workers in parallel.
  void RequestStop();
  // Queues the job. On success the worker owns it and `job` is left empty; on
  // failure (worker not started) the caller keeps it.
  bool PostJob(std::unique_ptr<TJobDesc>&& job);
  // True while the worker runs a job or has jobs waiting.
  bool IsBusy() const;
  bool IsStarted() const { return thread_.joinable(); }
  // Jobs waiting in the queue (not counting the one running).
  size_t QueuedCount() const;

 private:
  struct TState;
  static void Loop(std::shared_ptr<TState> state);

  // Shared with the thread, so that a detached worker never touches freed memory.
  std::shared_ptr<TState> state_;
  std::thread thread_;
};

class IJobThreadPool : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{3C1E6A52-8F0B-4D7E-9A41-62B5D0C7E913}");
  // An idle or new worker, removed from the pool for the caller's exclusive use.
  virtual std::unique_ptr<TJobThread> AcquireThread() = 0;
  // Gives a worker (back) to the pool.
  virtual void ReleaseThread(std::unique_ptr<TJobThread> worker) = 0;
  // Queues the job on an idle worker, a new one, or at the cap a random one.
  // On success the pool owns the job; on failure the caller keeps it.
  virtual bool PostJob(std::unique_ptr<TJobDesc>&& job) = 0;
};

// Most workers the pool starts for posted jobs.
constexpr size_t kMaxPoolThreads = 20;
// How long the pool waits for each worker when it is destroyed.
constexpr int kPoolStopTimeoutMs = 200;

class TJobThreadPool : public TInterfaced<IJobThreadPool> {
 public:
  TJobThreadPool() = default;

  std::unique_ptr<TJobThread> AcquireThread() override;
  void ReleaseThread(std::unique_ptr<TJobThread> worker) override;
  bool PostJob(std::unique_ptr<TJobDesc>&& job) override;

  size_t ThreadCount();
  size_t BusyThreadCount();

 protected:
  ~TJobThreadPool() override;  // stops every worker, freeing queued jobs unrun

 private:
  // Caller holds lock_. Returns the index of the chosen worker in threads_.
  size_t FindThread(bool mayExceedCap);

  std::mutex lock_;  // guards threads_ and random_
  std::vector<std::unique_ptr<TJobThread>> threads_;
  std::mt19937 random_{std::random_device{}()};
};
