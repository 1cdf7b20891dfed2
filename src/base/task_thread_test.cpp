/*
 * Exercises TaskRunner with real threads, holds TaskLoop to the shared loop contract, and checks
 * how sleepers on a FakeClock wake. The tests synchronise through WaitIdle(), joins or the clock's
 * waiting() count, so what the other threads wrote is read only after they are done with it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock_fake.h"
#include "base/loop_contract.h"
#include "base/task.h"

namespace base {
namespace {

using std::chrono::milliseconds;

TEST(TaskRunnerTest, WaitIdleSeesEveryTaskAndCatchesThrows) {
  std::vector<std::string> reports;
  std::mutex mu;
  // The reporter runs on the failing task's thread, and several may fail at once, hence the mutex.
  TaskRunner runner([&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back(what);
  });
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    runner.Spawn([&, i] {
      if (i % 5 == 0) throw std::runtime_error("сбой");
      done++;
    });
  }
  ASSERT_TRUE(runner.WaitIdle(milliseconds(10000)));
  // Of the indices 0 to 19, four (0, 5, 10 and 15) throw, leaving 16 that count.
  EXPECT_EQ(done.load(), 16);
  // Read without the mutex: a task reports before it is counted done, so a successful WaitIdle()
  // means no reporter is still running.
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(runner.running(), 0);
}

// A task's own reporter hears its failure in words, after the task has let
// go of what it held (a busy guard given back shows as given back).
TEST(TaskRunnerTest, FailureIsReportedAfterTheTaskLetsGo) {
  std::mutex mu;
  std::vector<std::string> runner_reports;
  TaskRunner runner([&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    runner_reports.push_back(what);
  });
  // One case for each handler of the guard: bad_alloc, another std::exception, and a thrown value
  // that is neither.
  struct Case {
    std::function<void()> fail;
    std::string what;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "не хватило памяти"},
      {[] { throw std::runtime_error("сбой"); }, "сбой"},
      {[] { throw 7; }, "неизвестное исключение"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::vector<std::pair<std::string, bool>> reports;
    // Moving `held` in leaves the task as the only owner, so `watch` expires exactly when the
    // task's function is released.
    runner.Spawn([held = std::move(held), fail = c.fail] { fail(); },
                 [&](const std::string& what) {
                   std::lock_guard<std::mutex> lock(mu);
                   reports.emplace_back(what, watch.expired());
                 });
    ASSERT_TRUE(runner.WaitIdle(milliseconds(10000)));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{c.what, true}}));
  }
  // A task's own reporter replaces the runner's; it is not called in addition.
  EXPECT_TRUE(runner_reports.empty());
}

TEST(TaskRunnerTest, WaitIdleTimesOut) {
  TaskRunner runner;
  std::atomic<bool> release{false};
  runner.Spawn([&] {
    while (!release) std::this_thread::yield();
  });
  EXPECT_FALSE(runner.WaitIdle(milliseconds(20)));
  // Without this the runner's destructor would wait forever, since it has no timeout.
  release = true;
  EXPECT_TRUE(runner.WaitIdle(milliseconds(10000)));
}

// Each task starts as the one before ends, thousands of times: every one
// runs (a thread library that recycles an ending thread's record too early
// loses some of them).
TEST(TaskRunnerTest, EveryTaskRunsWhileTheOneBeforeEnds) {
  TaskRunner runner;
  std::atomic<int> done{0};
  constexpr int kTasks = 5000;
  for (int i = 0; i < kTasks; ++i) {
    runner.Spawn([&] { done++; });
    // Returns once the task is counted done, when its thread may still be winding down; the next
    // Spawn() joins that thread before starting another.
    ASSERT_TRUE(runner.WaitIdle(milliseconds(60000))) << i;
  }
  EXPECT_EQ(done.load(), kTasks);
}

std::unique_ptr<Loop> NewPlainLoop(Clock& clock) { return std::make_unique<TaskLoop>(clock); }

INSTANTIATE_TEST_SUITE_P(Plain, LoopContract, ::testing::Values(&NewPlainLoop));

TEST(FakeClockTest, SleepersWakeOnAdvanceCancelOrInterrupt) {
  FakeClock clock;
  std::atomic<int32_t> cancel{0};
  std::atomic<int> whole{0}, cut{0};
  std::vector<std::thread> threads;
  // The conditional picks one of the two counters and increments it: `whole` when the sleep ran
  // its full time, `cut` when it was stopped early.
  threads.emplace_back([&] { (clock.Sleep(milliseconds(500)) ? whole : cut)++; });
  threads.emplace_back([&] { (clock.Sleep(milliseconds(5000), &cancel) ? whole : cut)++; });
  while (clock.waiting() < 2) std::this_thread::yield();
  // Both sleepers are already waiting at time 0, so 499 ms is one short of the first deadline and
  // the next millisecond reaches it.
  EXPECT_EQ(clock.Advance(milliseconds(499)), 0);
  EXPECT_EQ(clock.Advance(milliseconds(1)), 1);
  // The clock stands at 500 of the second sleeper's 5000 ms, so only the flag can end that sleep.
  cancel = 1;
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole.load(), 1);
  EXPECT_EQ(cut.load(), 1);

  std::thread sleeper([&] { EXPECT_FALSE(clock.Sleep(milliseconds(1000))); });
  while (clock.waiting() < 1) std::this_thread::yield();
  // Time does not move here, so the sleep ends early and answers false.
  clock.Interrupt();
  sleeper.join();
}

}  // namespace
}  // namespace base
