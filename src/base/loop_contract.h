// The behaviour every Loop backend shares, as one parameterised test suite.
//
// Included only by test files: each instantiates the suite with a factory of
// its backend, so the plain loop (under ThreadSanitizer) and the GLib loop
// (under AddressSanitizer) are held to the same contract:
//
//   INSTANTIATE_TEST_SUITE_P(Plain, LoopContract, ::testing::Values(&NewPlainLoop));
#ifndef SLOGAR_BASE_LOOP_CONTRACT_H_
#define SLOGAR_BASE_LOOP_CONTRACT_H_

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock_fake.h"
#include "base/task.h"

namespace base {

using LoopFactory = std::unique_ptr<Loop> (*)(Clock& clock);

// Runs the loop under test on a thread of its own, on a FakeClock. The log is
// written on the loop's thread only and read once the loop is idle.
class LoopContract : public ::testing::TestWithParam<LoopFactory> {
 protected:
  void SetUp() override { loop_ = GetParam()(clock_); }
  void TearDown() override { Stop(); }

  void Start() {
    thread_ = std::thread([this] { loop_->Run(); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    loop_->Quit();
    thread_.join();
  }
  Loop::TimerId Note(int ms, std::string name) {
    return loop_->After(std::chrono::milliseconds(ms), [this, name] { log_.push_back(name); });
  }
  void Advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(loop_->WaitIdle(kPatience));
  }

  static constexpr std::chrono::milliseconds kPatience{10000};
  FakeClock clock_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
  std::vector<std::string> log_;
};

TEST_P(LoopContract, FifoFromManyThreadsBeforeRunDuringAPassAndAfterQuit) {
  std::vector<int> seen;                                  // touched only on the loop's thread
  ASSERT_TRUE(loop_->Post([&] { seen.push_back(-1); }));  // before Run: waits
  Start();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) loop_->Post([&, t, i] { seen.push_back(t * 1000 + i); });
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(loop_->WaitIdle(kPatience));
  loop_->Post([&] {
    loop_->Post([&] { seen.push_back(-2); });  // posted during a pass: runs
    loop_->Quit();
  });
  thread_.join();
  EXPECT_FALSE(loop_->Post([] {}));  // after the end: dropped
  EXPECT_EQ(loop_->After(std::chrono::milliseconds(0), [] {}), 0u);
  EXPECT_TRUE(loop_->WaitIdle(kPatience));
  ASSERT_EQ(seen.size(), 402u);
  EXPECT_EQ(seen.front(), -1);
  EXPECT_EQ(seen.back(), -2);
  for (int t = 0; t < 4; ++t) {  // each poster's tasks keep their order
    int last = -1;
    for (int v : seen) {
      if (v >= t * 1000 && v < t * 1000 + 1000) {
        EXPECT_GT(v, last);
        last = v;
      }
    }
  }
}

TEST_P(LoopContract, TimersRunByDeadlineThenSetOrderAndCancelStopsThem) {
  Start();
  Note(300, "c");
  Note(100, "a1");
  Loop::TimerId b = Note(200, "b");
  Note(100, "a2");
  EXPECT_TRUE(loop_->Cancel(b));
  EXPECT_FALSE(loop_->Cancel(b));
  Advance(99);
  EXPECT_TRUE(log_.empty());
  Advance(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a1", "a2"}));
  Advance(1000);
  EXPECT_EQ(log_, (std::vector<std::string>{"a1", "a2", "c"}));
  EXPECT_FALSE(loop_->Cancel(12345));
}

TEST_P(LoopContract, CancelReachesATimerThatFellDueBehindQueuedTasks) {
  Loop::TimerId t = Note(10, "timer");
  bool stopped = false;
  loop_->Post([&] { clock_.Advance(std::chrono::milliseconds(10)); });  // due while a task runs
  loop_->Post([&] { stopped = loop_->Cancel(t); });                     // queued before it fell due
  Start();
  ASSERT_TRUE(loop_->WaitIdle(kPatience));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(log_.empty());
}

TEST_P(LoopContract, ATimerSetFromATimerKeepsTicking) {
  Start();
  std::function<void()> tick = [&] {
    log_.push_back("tick");
    if (log_.size() < 3) loop_->After(std::chrono::milliseconds(1000), tick);
  };
  loop_->After(std::chrono::milliseconds(1000), tick);
  for (int i = 0; i < 5; ++i) Advance(1000);
  EXPECT_EQ(log_.size(), 3u);
}

TEST_P(LoopContract, SystemClockTimersFireAndQuitDropsTheRest) {
  auto loop = GetParam()(SystemClock());
  std::promise<void> fired;
  loop->After(std::chrono::milliseconds(1), [&] { fired.set_value(); });
  bool late_ran = false;
  loop->After(std::chrono::hours(1), [&] { late_ran = true; });
  std::thread runner([&] { loop->Run(); });
  ASSERT_EQ(fired.get_future().wait_for(kPatience), std::future_status::ready);
  loop->Quit();
  runner.join();
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(loop->After(std::chrono::milliseconds(0), [] {}), 0u);
}

}  // namespace base

#endif  // SLOGAR_BASE_LOOP_CONTRACT_H_
