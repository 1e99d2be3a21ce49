/*
 * Checks the threading layer: TVector, the job parameter stacks, a single TJobThread, the
 * TJobThreadPool, the TPlainMainThread dispatcher, and the global thread system that joins them.
 * Test jobs report through TJobRecord under its mutex and can be held at a TGate until the test
 * opens it, which lets tests fix how many jobs run or wait at a given moment. Jobs count their own
 * destruction, so tests can check that queued jobs are freed without running when a worker, pool
 * or dispatcher shuts down. Worker-to-main replies go through SendAtMainThread, which only returns
 * once the main thread runs the job inside RunUntil, or once Shutdown or DoneThreadSystem releases
 * it.
 */
#include "JobThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "LogFile.h"
#include "MainThread.h"
#include "support/TestSupport.h"
#include "ThreadSystem.h"

namespace {

// Lets jobs block until the test opens it.
class TGate {
 public:
  // The predicate makes an Open that happens before Wait, and any spurious wakeup, harmless.
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the test jobs report: how many ran, how many run at once, which
// threads they ran on, and how many were freed.
struct TJobRecord {
  // One mutex guards every counter and the thread set; Read takes it for single reads.
  std::mutex m;
  int ran = 0;
  int running = 0;
  int maxRunning = 0;
  int freed = 0;
  std::multiset<std::thread::id> threads;
};

class TRecordingJob : public TJobDesc {
 public:
  TRecordingJob(TJobRecord& record, TGate* gate = nullptr, bool raise = false)
      : record_(record), gate_(gate), raise_(raise) {}
  // Counting frees here is how tests see that a job was destroyed, whether or not it ran.
  ~TRecordingJob() override {
    std::lock_guard<std::mutex> lock(record_.m);
    ++record_.freed;
  }
  // A job counts as running before it blocks at the gate, so maxRunning measures how many jobs are
  // inside Execute at once.
  void Execute() override {
    {
      std::lock_guard<std::mutex> lock(record_.m);
      ++record_.running;
      record_.maxRunning = std::max(record_.maxRunning, record_.running);
      record_.threads.insert(std::this_thread::get_id());
    }
    if (gate_) gate_->Wait();
    std::lock_guard<std::mutex> lock(record_.m);
    --record_.running;
    // ran is counted before the throw, so a throwing job still counts as having run.
    ++record_.ran;
    if (raise_) throw std::runtime_error("job failed on purpose");
  }

 private:
  TJobRecord& record_;
  TGate* gate_;
  bool raise_;
};

// A pointer to member lets one helper read any int counter under the lock.
int Read(TJobRecord& r, int TJobRecord::*field) {
  std::lock_guard<std::mutex> lock(r.m);
  return r.*field;
}

TEST(TVectorTest, GrowsByDoublingAndKeepsElements) {
  // Built for the 4-byte elements pushed below, with room for 16 to start.
  TVector v(4);
  EXPECT_EQ(v.Capacity(), 16u);
  for (uint32_t i = 0; i < 16; ++i) v.Push(&i, 1);
  EXPECT_EQ(v.Capacity(), 16u);
  uint32_t seventeenth = 16;
  v.Push(&seventeenth, 1);
  EXPECT_EQ(v.Capacity(), 32u);
  ASSERT_EQ(v.Count(), 17u);
  const auto* stored = reinterpret_cast<const uint32_t*>(v.Data());
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(stored[i], i);
  // A push far past the capacity doubles as often as needed in one step.
  std::vector<uint32_t> many(100, 7);
  v.Push(many.data(), 100);
  // From a capacity of 32, holding 117 elements needs two doublings in one push: 64, then 128.
  EXPECT_EQ(v.Capacity(), 128u);
  EXPECT_EQ(v.Count(), 117u);
}

TEST(TVectorTest, PopReturnsTopElementsInStoredOrder) {
  TVector v(1);
  v.Push("ABC", 3);
  char c = 0;
  // Pop takes elements off the top but copies several in their stored order: popping two from "AB"
  // gives "AB", not "BA".
  ASSERT_TRUE(v.Pop(&c, 1));
  EXPECT_EQ(c, 'C');
  char two[2] = {};
  ASSERT_TRUE(v.Pop(two, 2));
  EXPECT_EQ(std::string(two, 2), "AB");
  EXPECT_EQ(v.Count(), 0u);
  // Never more than was pushed.
  EXPECT_FALSE(v.Pop(&c, 1));
}

TEST(TJobDescTest, StacksPopInReverseOrder) {
  TJobRecord record;
  TRecordingJob job(record);
  // Strings and bytes are popped separately: the strings come back in reverse even though bytes
  // were pushed after them, and an emptied string stack returns "".
  job.PushString("A");
  job.PushString("B");
  job.PushString("C");
  job.PushByte(1);
  job.PushByte(0);
  EXPECT_EQ(job.PopString(), "C");
  EXPECT_EQ(job.PopString(), "B");
  EXPECT_EQ(job.PopString(), "A");
  EXPECT_EQ(job.PopString(), "");
  EXPECT_EQ(job.PopByte(), 0);
  EXPECT_EQ(job.PopByte(), 1);
  EXPECT_EQ(job.ByteCount(), 0u);
}

TEST(TJobThreadTest, RunsJobsInOrderAndRejectsWhenNotStarted) {
  TJobThread worker;
  std::mutex m;
  std::vector<int> order;
  struct TOrderJob : TJobDesc {
    std::mutex& m;
    std::vector<int>& order;
    TOrderJob(std::mutex& mm, std::vector<int>& o, int n) : m(mm), order(o) { Command = n; }
    void Execute() override {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(Command);
    }
  };
  // Before Start, PostJob refuses the job and the unique_ptr keeps it; Stop on a never-started
  // worker returns false.
  std::unique_ptr<TJobDesc> early = std::make_unique<TOrderJob>(m, order, 0);
  EXPECT_FALSE(worker.PostJob(std::move(early)));
  EXPECT_NE(early, nullptr) << "a refused job stays with the caller";
  EXPECT_FALSE(worker.Stop(100));

  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start()) << "second start of a running worker";
  // Each accepted job is moved out of the caller's pointer, and the fifty jobs must run in posting
  // order.
  for (int i = 1; i <= 50; ++i) {
    std::unique_ptr<TJobDesc> job = std::make_unique<TOrderJob>(m, order, i);
    ASSERT_TRUE(worker.PostJob(std::move(job)));
    EXPECT_EQ(job, nullptr);
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() == 50;
  }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i + 1);
  EXPECT_TRUE(WaitFor([&] { return !worker.IsBusy(); }));
  EXPECT_TRUE(worker.Stop(1000));
  // A stopped worker can be started again.
  ASSERT_TRUE(worker.Start());
  std::unique_ptr<TJobDesc> again = std::make_unique<TOrderJob>(m, order, 99);
  ASSERT_TRUE(worker.PostJob(std::move(again)));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() == 51 && order.back() == 99;
  }));
}

TEST(TJobThreadTest, InitAndDoneRunOnTheWorker) {
  std::atomic<int> initCount{0}, doneCount{0};
  std::thread::id initThread, jobThread;
  TJobRecord record;
  {
    TJobThread worker;
    // The init and done callbacks each run once, and init runs on the same thread as the jobs,
    // which is not the test thread.
    ASSERT_TRUE(worker.Start([&] { ++initCount; initThread = std::this_thread::get_id(); }, [&] { ++doneCount; }));
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record);
    ASSERT_TRUE(worker.PostJob(std::move(job)));
    ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::ran) == 1; }));
    EXPECT_TRUE(worker.Stop(1000));
  }
  EXPECT_EQ(initCount, 1);
  EXPECT_EQ(doneCount, 1);
  EXPECT_EQ(*record.threads.begin(), initThread);
  EXPECT_NE(initThread, std::this_thread::get_id());
}

TEST(TJobThreadTest, StopFreesQueuedJobsUnrun) {
  TGate gate;
  TJobRecord record;
  TJobThread worker;
  ASSERT_TRUE(worker.Start());
  for (int i = 0; i < 5; ++i) {
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, &gate);
    ASSERT_TRUE(worker.PostJob(std::move(job)));
  }
  // The first job blocks at the gate, so the other four stay queued.
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::running) == 1; }));
  EXPECT_EQ(worker.QueuedCount(), 4u);
  // The gate opens while Stop is already waiting, so the running job can finish within the 5
  // second timeout.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.Open();
  });
  EXPECT_TRUE(worker.Stop(5000));
  opener.join();
  EXPECT_EQ(Read(record, &TJobRecord::ran), 1) << "only the job already running completes";
  EXPECT_EQ(Read(record, &TJobRecord::freed), 5) << "the four queued jobs are freed unrun";
}

TEST(TJobThreadTest, WorkerStuckPastTimeOutIsDetachedAndFreesItsJobLater) {
  TTestDir dir;
  OpenLogAt(dir.Path() + "stop.log");
  // Shared so the gate is still there when the detached worker wakes up.
  auto gate = std::make_shared<TGate>();
  TJobRecord record;
  {
    TJobThread worker;
    ASSERT_TRUE(worker.Start());
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, gate.get());
    ASSERT_TRUE(worker.PostJob(std::move(job)));
    ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::running) == 1; }));
    // Stop returns true even though the blocked job outlives its 60 ms wait; the worker is left
    // running on its own and the overrun is logged.
    EXPECT_TRUE(worker.Stop(60));
    EXPECT_FALSE(worker.IsStarted());
  }
  EXPECT_NE(ReadFileText(dir.Path() + "stop.log").find("did not end within 60 ms"), std::string::npos);
  gate->Open();
  // The detached worker finishes its job, frees it and ends on its own.
  EXPECT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::freed) == 1; }));
  CloseLog();
}

TEST(TJobThreadTest, ThrowingJobIsLoggedAndWorkerSurvives) {
  TTestDir dir;
  OpenLogAt(dir.Path() + "raise.log");
  TJobRecord record;
  TJobThread worker;
  ASSERT_TRUE(worker.Start());
  std::unique_ptr<TJobDesc> bad = std::make_unique<TRecordingJob>(record, nullptr, true);
  // Command 7 shows up in the log line that reports the exception.
  bad->Command = 7;
  ASSERT_TRUE(worker.PostJob(std::move(bad)));
  std::unique_ptr<TJobDesc> good = std::make_unique<TRecordingJob>(record);
  ASSERT_TRUE(worker.PostJob(std::move(good)));
  // The throwing job is freed and the worker goes on to run the next one.
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::freed) == 2; }));
  EXPECT_EQ(Read(record, &TJobRecord::ran), 2);
  EXPECT_TRUE(worker.Stop(1000));
  CloseLog();
  EXPECT_NE(ReadFileText(dir.Path() + "raise.log").find("job (command 7) raised: job failed on purpose"),
            std::string::npos);
}

// kMaxPoolThreads is 20 here. The first 20 jobs each get their own worker; the other five go into
// existing workers' queues rather than new threads.
TEST(TJobThreadPoolTest, TwentyFiveLongJobsStartTwentyWorkersAndQueueTheRest) {
  TGate gate;
  TJobRecord record;
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  for (int i = 0; i < 25; ++i) {
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, &gate);
    ASSERT_TRUE(pool->PostJob(std::move(job)));
  }
  EXPECT_EQ(pool->ThreadCount(), kMaxPoolThreads);
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::running) == 20; }));
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::ran) == 25; }));
  EXPECT_EQ(record.maxRunning, 20) << "the five extra jobs waited in existing workers' queues";
  std::set<std::thread::id> distinct(record.threads.begin(), record.threads.end());
  EXPECT_EQ(distinct.size(), 20u);
  EXPECT_EQ(pool->ThreadCount(), kMaxPoolThreads);
}

TEST(TJobThreadPoolTest, IdleWorkerIsReused) {
  TJobRecord record;
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record);
    ASSERT_TRUE(pool->PostJob(std::move(job)));
    // Each round waits until no worker is busy, so the next job reuses the one idle worker instead
    // of starting another.
    ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::ran) == round + 1 && pool->BusyThreadCount() == 0; }));
  }
  EXPECT_EQ(pool->ThreadCount(), 1u);
  EXPECT_EQ(record.threads.count(*record.threads.begin()), 3u);
}

TEST(TJobThreadPoolTest, AcquireTakesAWorkerOutAndReleaseReturnsIt) {
  TGate gate;
  TJobRecord record;
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, &gate);
  ASSERT_TRUE(pool->PostJob(std::move(job)));
  // The only worker is busy, so acquiring starts a new one, outside the pool.
  std::unique_ptr<TJobThread> mine = pool->AcquireThread();
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->IsStarted());
  EXPECT_EQ(pool->ThreadCount(), 1u);
  gate.Open();
  pool->ReleaseThread(std::move(mine));
  EXPECT_EQ(pool->ThreadCount(), 2u);
}

TEST(TJobThreadPoolTest, AcquireMayExceedTheCap) {
  TGate gate;
  TJobRecord record;
  TRefPtr<TJobThreadPool> pool(new TJobThreadPool());
  for (size_t i = 0; i < kMaxPoolThreads; ++i) {
    std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, &gate);
    ASSERT_TRUE(pool->PostJob(std::move(job)));
  }
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::running) == 20; }));
  // Even with every pooled worker busy, AcquireThread returns a started, idle thread.
  std::unique_ptr<TJobThread> extra = pool->AcquireThread();
  ASSERT_NE(extra, nullptr);
  EXPECT_FALSE(extra->IsBusy());
  gate.Open();
}

TEST(TJobThreadPoolTest, ReleasingThePoolFreesQueuedJobsUnrun) {
  auto gate = std::make_shared<TGate>();
  TJobRecord record;
  {
    // Dropping the last reference at the end of this block shuts the pool down while 20 jobs are
    // blocked and 5 are queued.
    TRefPtr<IJobThreadPool> pool(new TJobThreadPool());
    for (int i = 0; i < 25; ++i) {
      std::unique_ptr<TJobDesc> job = std::make_unique<TRecordingJob>(record, gate.get());
      ASSERT_TRUE(pool->PostJob(std::move(job)));
    }
    ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::running) == 20; }));
    // The opener holds its own copy of the gate pointer and is detached, so it can open the gate
    // after this block has ended.
    std::thread opener([gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate->Open();
    });
    opener.detach();
  }
  // The 20 running jobs finish (within or past the stop time-out); the 5 queued never run.
  ASSERT_TRUE(WaitFor([&] { return Read(record, &TJobRecord::freed) == 25; }));
  EXPECT_EQ(Read(record, &TJobRecord::ran), 20);
}

// A reply job as the workers send it: records where it ran and when it was freed.
struct TReplyState {
  // Atomic because a job writes these on the main thread while another thread reads them.
  std::atomic<bool> ran{false};
  std::atomic<bool> freed{false};
  std::atomic<bool> ranOnMain{false};
};

class TReplyJob : public TJobDesc {
 public:
  TReplyJob(TReplyState& state, std::thread::id mainThread) : state_(state), main_(mainThread) {}
  ~TReplyJob() override { state_.freed = true; }
  void Execute() override {
    // The delay gives a Send that returned early a chance to see ran still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state_.ranOnMain = std::this_thread::get_id() == main_;
    state_.ran = true;
  }

 private:
  TReplyState& state_;
  std::thread::id main_;
};

TEST(TMainThreadTest, SendReturnsOnlyAfterTheJobRanAndWasFreedOnTheMainThread) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  const std::thread::id mainId = std::this_thread::get_id();
  TReplyState state;
  std::atomic<bool> sendReturned{false};
  std::atomic<bool> sawRunAndFreed{false};
  std::atomic<bool> sendResult{false};
  // The worker records what it saw right after Send returns, to show the job had already run and
  // been freed.
  std::thread worker([&] {
    sendResult = dispatcher->SendAtMainThread(std::make_unique<TReplyJob>(state, mainId));
    sawRunAndFreed = state.ran && state.freed;
    sendReturned = true;
  });
  // Nothing runs until the main thread turns its loop.
  ASSERT_TRUE(WaitFor([&] { return dispatcher->PendingCount() == 1; }));
  EXPECT_FALSE(sendReturned);
  EXPECT_FALSE(state.ran);
  // Send is waiting on the worker; the job runs only inside this loop on the test thread.
  ASSERT_TRUE(dispatcher->RunUntil([&] { return sendReturned.load(); }, std::chrono::seconds(10)));
  worker.join();
  EXPECT_TRUE(sendResult);
  EXPECT_TRUE(sawRunAndFreed);
  EXPECT_TRUE(state.ranOnMain);
}

TEST(TMainThreadTest, JobsRunOnTheMainThreadInPostingOrder) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  const std::thread::id mainId = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> onMain{0};
  struct TOrderJob : TJobDesc {
    std::vector<int>& order;
    std::atomic<int>& onMain;
    std::thread::id mainId;
    TOrderJob(std::vector<int>& o, std::atomic<int>& m, std::thread::id id, int n) : order(o), onMain(m), mainId(id) {
      Command = n;
    }
    void Execute() override {
      // The order vector needs no lock: Execute and the RunUntil predicate both run on the test
      // thread.
      order.push_back(Command);
      if (std::this_thread::get_id() == mainId) ++onMain;
    }
  };
  std::thread worker([&] {
    // Ten posts and a closing send from one worker must run in that order.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(dispatcher->PostAtMainThread(std::make_unique<TOrderJob>(order, onMain, mainId, i)));
    EXPECT_TRUE(dispatcher->SendAtMainThread(std::make_unique<TOrderJob>(order, onMain, mainId, 10)));
  });
  ASSERT_TRUE(dispatcher->RunUntil([&] { return order.size() == 11; }, std::chrono::seconds(10)));
  worker.join();
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(onMain, 11);
  // Sent from the main thread itself, the job runs in place.
  EXPECT_TRUE(dispatcher->SendAtMainThread(std::make_unique<TOrderJob>(order, onMain, mainId, 11)));
  EXPECT_EQ(order.back(), 11);
}

TEST(TMainThreadTest, ShutdownReleasesWaitingSendersAndFreesJobsUnrun) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  TReplyState sent, posted;
  std::atomic<bool> done{false};
  bool result = true;
  // Posted from the test thread itself, so it waits in the queue instead of running in place.
  EXPECT_TRUE(dispatcher->PostAtMainThread(std::make_unique<TReplyJob>(posted, std::this_thread::get_id())));
  std::thread worker([&] {
    result = dispatcher->SendAtMainThread(std::make_unique<TReplyJob>(sent, std::this_thread::get_id()));
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return dispatcher->PendingCount() == 2; }));
  EXPECT_FALSE(done);
  // Shutdown with one posted and one sent job pending: the waiting Send returns false, and both
  // jobs are freed unrun.
  dispatcher->Shutdown();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(sent.ran);
  EXPECT_TRUE(sent.freed);
  EXPECT_FALSE(posted.ran);
  EXPECT_TRUE(posted.freed);
  TReplyState late;
  // After shutdown a post is refused, and the job is freed rather than handed back.
  EXPECT_FALSE(dispatcher->PostAtMainThread(std::make_unique<TReplyJob>(late, std::this_thread::get_id())));
  EXPECT_TRUE(late.freed);
}

// The round trip every job subclass follows: work on a worker, reply on the main thread.
class TRoundTripJob : public TJobDesc {
 public:
  explicit TRoundTripJob(std::vector<std::string>& results) : results_(results) {}
  void Execute() override {
    // The work step pops b before a because the stack reverses push order. It replies with the
    // string pushed first, then the byte, so the reply pops the byte first.
    if (Command == kJobCommandWork) {
      std::string b = PopString();
      std::string a = PopString();
      auto reply = std::make_unique<TRoundTripJob>(results_);
      reply->Command = kJobCommandReply;
      reply->PushString(a + "+" + b);
      reply->PushByte(1);
      GetMainThread()->SendAtMainThread(std::move(reply));
    } else if (Command == kJobCommandReply) {
      bool ok = PopByte() != 0;
      results_.push_back((ok ? "ok:" : "fail:") + PopString());
    }
  }

 private:
  std::vector<std::string>& results_;
};

TEST(ThreadSystemTest, WorkReplyRoundTripAndCleanShutdown) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  // InitThreadSystem makes the global pool and main-thread pointers available; DoneThreadSystem
  // clears them, as the last checks show.
  InitThreadSystem(dispatcher);
  ASSERT_TRUE(GetJobThreadPool());
  ASSERT_TRUE(GetMainThread());
  std::vector<std::string> results;
  for (int i = 0; i < 3; ++i) {
    auto job = std::make_unique<TRoundTripJob>(results);
    job->Command = kJobCommandWork;
    job->PushString("a" + std::to_string(i));
    job->PushString("b");
    std::unique_ptr<TJobDesc> handed = std::move(job);
    ASSERT_TRUE(GetJobThreadPool()->PostJob(std::move(handed)));
  }
  ASSERT_TRUE(dispatcher->RunUntil([&] { return results.size() == 3; }, std::chrono::seconds(10)));
  // Sorted because the three jobs can finish on different workers in any order.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"ok:a0+b", "ok:a1+b", "ok:a2+b"}));
  DoneThreadSystem();
  EXPECT_FALSE(GetJobThreadPool());
  EXPECT_FALSE(GetMainThread());
}

TEST(ThreadSystemTest, DoneReleasesAWorkerWaitingOnTheMainThread) {
  TRefPtr<TPlainMainThread> dispatcher(new TPlainMainThread());
  InitThreadSystem(dispatcher);
  // Shared with the job rather than on this stack: a worker the pool had to
  // leave running past its stop time-out still writes here safely.
  struct TSenderState {
    TReplyState reply;
    std::atomic<bool> sending{false};
    std::atomic<bool> sendResult{true};
    // Set once the job let go of its dispatcher reference.
    std::atomic<bool> finished{false};
  };
  auto shared = std::make_shared<TSenderState>();
  struct TSenderJob : TJobDesc {
    std::shared_ptr<TSenderState> state;
    explicit TSenderJob(std::shared_ptr<TSenderState> s) : state(std::move(s)) {}
    void Execute() override {
      state->sending = true;
      {
        // The reference lives in its own block so it is dropped before finished is set.
        TRefPtr<IMainThread> mainThread = GetMainThread();
        state->sendResult = mainThread->SendAtMainThread(
            std::make_unique<TReplyJob>(state->reply, std::this_thread::get_id()));
      }
      state->finished = true;
    }
  };
  // The job has to block inside SendAtMainThread before DoneThreadSystem runs, which the wait
  // below makes sure of.
  std::unique_ptr<TJobDesc> job = std::make_unique<TSenderJob>(shared);
  ASSERT_TRUE(GetJobThreadPool()->PostJob(std::move(job)));
  ASSERT_TRUE(WaitFor([&] { return shared->sending && dispatcher->PendingCount() == 1; }));
  // The main thread never turns its loop: shutting down must still end the worker.
  DoneThreadSystem();
  // The worker's reference goes before this test's, so the dispatcher is
  // freed here, on the thread that made it.
  ASSERT_TRUE(WaitFor([&] { return shared->finished.load(); }));
  // Released by the shutdown rather than by running, the send fails and its reply job is freed
  // unrun.
  EXPECT_FALSE(shared->sendResult);
  EXPECT_FALSE(shared->reply.ran);
  EXPECT_TRUE(shared->reply.freed);
}

}  // namespace
