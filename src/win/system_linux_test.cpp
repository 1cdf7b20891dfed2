// The processor count on Linux: the CPUs this process may use.
#include <gtest/gtest.h>
#include <sched.h>

#include "win/system.h"

namespace win {
namespace {

// A thread held to one CPU counts one, whatever the machine has; the full
// set counts no more than the machine's processors.
TEST(ProcessorCountTest, FollowsTheCpusTheThreadMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int n = ProcessorCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(ProcessorCount(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(ProcessorCount(), n);
}

}  // namespace
}  // namespace win
