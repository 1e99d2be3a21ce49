// How long a job posted to the pool waits before it runs, and how many small
// jobs the pool gets through per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "JobThread.h"
#include "MainThread.h"

namespace {

using TClock = std::chrono::steady_clock;

class TTimedJob : public TJobDesc {
 public:
  TTimedJob(std::atomic<int64_t>& ranAt) : ranAt_(ranAt) {}
  void Execute() override { ranAt_.store(TClock::now().time_since_epoch().count(), std::memory_order_release); }

 private:
  std::atomic<int64_t>& ranAt_;
};

// Post to run: one job at a time on an idle worker (the pool reuses it).
void BM_PostToRunLatency(benchmark::State& state) {
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  std::atomic<int64_t> ranAt{0};
  for (auto _ : state) {
    ranAt = 0;
    auto posted = TClock::now();
    std::unique_ptr<TJobDesc> job = std::make_unique<TTimedJob>(ranAt);
    pool->PostJob(std::move(job));
    while (ranAt.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(TClock::duration(ranAt.load()) - posted.time_since_epoch()).count());
    // Let the worker mark itself idle, so the next job reuses it.
    while (pool->BusyThreadCount() != 0) std::this_thread::yield();
  }
  state.counters["workers"] = static_cast<double>(pool->ThreadCount());
}
BENCHMARK(BM_PostToRunLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

class TCountJob : public TJobDesc {
 public:
  explicit TCountJob(std::atomic<int>& done) : done_(done) {}
  void Execute() override { done_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int>& done_;
};

// Throughput: a burst of small jobs spread over the workers.
void BM_PoolThroughput(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < burst; ++i) {
      std::unique_ptr<TJobDesc> job = std::make_unique<TCountJob>(done);
      pool->PostJob(std::move(job));
    }
    while (done.load(std::memory_order_relaxed) != burst) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * burst);
  state.counters["workers"] = static_cast<double>(pool->ThreadCount());
}
BENCHMARK(BM_PoolThroughput)->Arg(1000)->Unit(benchmark::kMillisecond);

// A worker's reply to the main thread: SendAtMainThread until the job ran there.
void BM_SendAtMainThreadRoundTrip(benchmark::State& state) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  std::atomic<bool> stop{false};
  std::thread mainLoop;  // the benchmark thread plays the worker; this one the main loop
  std::atomic<int64_t> ranAt{0};
  // The dispatcher belongs to the thread that created it, so create it there.
  TRefPtr<TPlainMainThread> loopDispatcher;
  std::atomic<bool> ready{false};
  mainLoop = std::thread([&] {
    loopDispatcher = TRefPtr<TPlainMainThread>(new TPlainMainThread());
    ready = true;
    loopDispatcher->RunUntil([&] { return stop.load(); }, std::chrono::hours(1));
  });
  while (!ready) std::this_thread::yield();
  for (auto _ : state) loopDispatcher->SendAtMainThread(std::make_unique<TTimedJob>(ranAt));
  stop = true;
  mainLoop.join();
  loopDispatcher->Shutdown();
}
BENCHMARK(BM_SendAtMainThreadRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
