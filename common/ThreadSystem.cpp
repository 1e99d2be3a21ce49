/*
 * Keeps the process-wide main-thread dispatcher and job pool in one function-local static, with a
 * single mutex guarding both references; Init fills them, Done empties them, and the getters hand
 * out new references.
 */
#include "ThreadSystem.h"

#include <mutex>

namespace {

struct TThreadSystem {
  std::mutex lock;
  TRefPtr<IMainThread> mainThread;
  TRefPtr<IJobThreadPool> pool;
};

TThreadSystem& System() {
  static TThreadSystem system;
  return system;
}

}  // namespace

void InitThreadSystem(TRefPtr<IMainThread> mainThread) {
  // The pool is built before the lock is taken, so its construction never runs under the lock.
  TRefPtr<IJobThreadPool> pool(new TJobThreadPool());
  std::lock_guard<std::mutex> guard(System().lock);
  System().mainThread = std::move(mainThread);
  System().pool = std::move(pool);
}

void DoneThreadSystem() {
  TRefPtr<IMainThread> mainThread;
  TRefPtr<IJobThreadPool> pool;
  {
    std::lock_guard<std::mutex> guard(System().lock);
    // Both references are moved out under the lock, so the getters return null from then on;
    // shutdown and destruction then run without the lock held.
    mainThread.swap(System().mainThread);
    pool.swap(System().pool);
  }
  // Workers blocked sending a reply would otherwise hold up the pool's stop.
  if (mainThread) mainThread->Shutdown();
  // The pool goes before the dispatcher.
  pool.reset();
  mainThread.reset();
}

TRefPtr<IMainThread> GetMainThread() {
  std::lock_guard<std::mutex> guard(System().lock);
  return System().mainThread;
}

TRefPtr<IJobThreadPool> GetJobThreadPool() {
  std::lock_guard<std::mutex> guard(System().lock);
  return System().pool;
}
