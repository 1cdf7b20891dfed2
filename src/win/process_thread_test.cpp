/*
 * Checks that one child can be killed while one thread waits without limit and another with a
 * timeout, both seeing the same failed exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win/process.h"
#include "win/process_testing.h"

namespace win {
namespace {

// This program's child: only "sleep".
TEST(ProcessChild, DISABLED_ChildBody) { std::this_thread::sleep_for(std::chrono::hours(1)); }

TEST(ProcessThreadTest, KillWhileAnotherThreadWaits) {
  Process p;
  ASSERT_TRUE(Process::Start(ChildOptions("sleep", nullptr), &p).ok());
  ExitStatus waited, timed;
  bool ended = false;
  std::thread waiter([&] { waited = p.Wait(); });
  std::thread poller([&] { ended = p.WaitFor(std::chrono::minutes(2), &timed); });
  p.Kill();
  // The second call may come before or after a waiter has reaped the child; either order must
  // pass.
  p.Kill();
  waiter.join();
  poller.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(waited.ok());
  EXPECT_EQ(waited.Text(), timed.Text());
  EXPECT_EQ(p.id(), 0);
}

}  // namespace
}  // namespace win
