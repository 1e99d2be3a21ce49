/*
 * Exercises TQtMainThread by handing it TTraceJob objects from a worker thread and reading a
 * shared TJobTrace of atomic counters. Each job counts when it runs, when it runs on the thread
 * that built the dispatcher, and when it is destroyed, so a test can tell running apart from
 * freeing. The first test checks that jobs wait until the Qt event loop turns, and that
 * SendAtMainThread returns only after both jobs ran and were freed on the main thread. The second
 * checks that Shutdown followed by release frees queued jobs unrun and makes a blocked send return
 * false.
 */
#include "QtMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ShellTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Atomic because jobs bump the counters on whichever thread runs or frees them, while the test
// reads them from the main thread and from the worker.
struct TJobTrace {
  std::atomic<int> ran{0};
  std::atomic<int> freed{0};
  std::atomic<int> onMain{0};
};

class TTraceJob : public TJobDesc {
 public:
  // `main` is the id of the test's own thread, which is where the dispatcher was built and where
  // Execute is expected to run.
  TTraceJob(TJobTrace& trace, std::thread::id main) : trace_(trace), main_(main) {}
  // Counted in the destructor, so a job the dispatcher drops without running still shows up in
  // `freed`.
  ~TTraceJob() override { ++trace_.freed; }
  void Execute() override {
    if (std::this_thread::get_id() == main_) ++trace_.onMain;
    ++trace_.ran;
  }

 private:
  TJobTrace& trace_;
  std::thread::id main_;
};

TEST(QtMainThreadTest, SendFromAWorkerRunsOnTheQtMainThread) {
  TRefPtr<TQtMainThread> dispatcher(new TQtMainThread());
  const auto mainId = std::this_thread::get_id();
  TJobTrace trace;
  std::atomic<bool> returned{false};
  std::atomic<bool> runAndFreedBeforeReturn{false};
  std::thread worker([&] {
    EXPECT_TRUE(dispatcher->PostAtMainThread(std::make_unique<TTraceJob>(trace, mainId)));
    EXPECT_TRUE(dispatcher->SendAtMainThread(std::make_unique<TTraceJob>(trace, mainId)));
    // Read right after Send returns. Both counts must be 2, so the posted job, queued first, has
    // to have run and been freed by then as well.
    runAndFreedBeforeReturn = trace.ran == 2 && trace.freed == 2;
    returned = true;
  });
  // Only the Qt event loop runs the jobs: wait without turning it.
  ASSERT_TRUE(WaitFor([&] { return dispatcher->PendingCount() == 2; }));
  // WaitFor only polls and does not turn the event loop, so both jobs are queued but none has run.
  EXPECT_EQ(trace.ran, 0);
  // QtWaitFor turns the event loop on this thread, which lets the queued jobs run and so releases
  // the worker blocked in Send.
  ASSERT_TRUE(QtWaitFor([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(runAndFreedBeforeReturn);
  EXPECT_EQ(trace.onMain, 2);
}

TEST(QtMainThreadTest, ReleasingTheDispatcherFreesWaitingJobsAndSenders) {
  TRefPtr<TQtMainThread> dispatcher(new TQtMainThread());
  const auto mainId = std::this_thread::get_id();
  TJobTrace trace;
  // Starts true, so the later EXPECT_FALSE passes only if Send really returned false.
  std::atomic<bool> sendResult{true};
  EXPECT_TRUE(dispatcher->PostAtMainThread(std::make_unique<TTraceJob>(trace, mainId)));
  std::thread worker([&] { sendResult = dispatcher->SendAtMainThread(std::make_unique<TTraceJob>(trace, mainId)); });
  // A count of 2 means the worker's sent job is queued too, so the worker sits inside
  // SendAtMainThread when the dispatcher is released.
  ASSERT_TRUE(WaitFor([&] { return dispatcher->PendingCount() == 2; }));
  // As the program ends: shut down, then let go, without turning the event loop in between.
  dispatcher->Shutdown();
  dispatcher.reset();
  // The join returns only once the release has let the blocked Send return.
  worker.join();
  // Queued calls for the dead receiver are dropped; nothing runs afterwards.
  QtWaitFor([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(trace.freed, 2);
  EXPECT_EQ(trace.ran, 0);
  EXPECT_FALSE(sendResult);
}

}  // namespace
