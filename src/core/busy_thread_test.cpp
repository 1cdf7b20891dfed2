/*
 * Checks that a BusyGuard holds the shared flag alone, first step by step on one thread, then with
 * four threads competing for it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/busy.h"

namespace core {
namespace {

TEST(BusyGuard, OneHolderAtATimeAndTheStopRequestIsCleared) {
  BusyFlags flags;
  flags.brain_stop = 1;
  {
    BusyGuard first(&flags, Job::kImport);
    ASSERT_TRUE(first);
    EXPECT_EQ(flags.brain_stop.load(), 0);
    EXPECT_EQ(flags.running(), Job::kImport);
    BusyGuard second(&flags, Job::kBrain);
    EXPECT_FALSE(second);
    // The move empties first, so only moved gives the flag back at the closing brace; second never
    // held it.
    BusyGuard moved(std::move(first));
    EXPECT_TRUE(moved);
    EXPECT_FALSE(first);
  }
  EXPECT_EQ(flags.running(), Job::kNone);
}

TEST(BusyGuard, RacingTakersNeverOverlap) {
  BusyFlags flags;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        BusyGuard g(&flags, Job::kTranscribe);
        if (!g) continue;
        // fetch_add returns the count before the add, so anything but 0 means another thread is
        // inside too.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(flags.running(), Job::kNone);
}

}  // namespace
}  // namespace core
