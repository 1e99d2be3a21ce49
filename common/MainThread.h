// Hand-back of jobs to the main (user-interface) thread. A worker that has a
// result for the user creates a reply job and sends it here; the main thread
// runs and frees it. The tray program supplies a Qt dispatcher (Tavrin/shell);
// tests and programs without Qt use TPlainMainThread and run its loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Interface.h"
#include "JobThread.h"

class IMainThread : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{8E4B2D17-6A93-4F0C-B5D8-1C7E39A0F264}");
  // Runs the job on the main thread and returns after it has run and been
  // freed. Called on the main thread itself, it runs the job at once. Returns
  // false (job freed unrun) once the dispatcher has been shut down.
  virtual bool SendAtMainThread(std::unique_ptr<TJobDesc> job) = 0;
  // Queues the job for the main thread and returns at once; false (job freed
  // unrun) once the dispatcher has been shut down.
  virtual bool PostAtMainThread(std::unique_ptr<TJobDesc> job) = 0;
  // Refuses further jobs and frees those still waiting without running them;
  // senders blocked in SendAtMainThread return false. Call on the main thread
  // before stopping workers that might be waiting for it.
  virtual void Shutdown() = 0;
};

// The queue both dispatchers share. A subclass says how to make the main
// thread call RunPending (Wake); everything else lives here.
class TMainThreadQueue : public TInterfaced<IMainThread> {
 public:
  bool SendAtMainThread(std::unique_ptr<TJobDesc> job) override;
  bool PostAtMainThread(std::unique_ptr<TJobDesc> job) override;
  void Shutdown() override;

  // Runs every job queued so far, on the calling (main) thread; returns how
  // many ran. A job that throws is logged and freed.
  int RunPending();
  // Jobs waiting for RunPending.
  size_t PendingCount();
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

 protected:
  // Binds the dispatcher to the calling thread as the main thread.
  TMainThreadQueue();
  ~TMainThreadQueue() override;
  // Called with lock_ held whenever a job was queued; must not block.
  virtual void Wake() = 0;

  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;

 private:
  struct TSendState;
  struct TEntry {
    std::unique_ptr<TJobDesc> job;
    // Set for sent jobs; the sender waits for it to be done.
    std::shared_ptr<TSendState> send;
  };
  bool HasQueued() const { return !queue_.empty(); }
  friend class TPlainMainThread;
  bool Enqueue(TEntry entry);

  std::thread::id mainThread_;
  std::deque<TEntry> queue_;
  bool closed_ = false;
};

// A dispatcher without a window system: the main thread runs RunPending or
// RunUntil itself.
class TPlainMainThread : public TMainThreadQueue {
 public:
  TPlainMainThread() = default;
  // Runs queued jobs as they come until `done` holds or `timeout` passes;
  // returns whether `done` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 protected:
  void Wake() override;
};
