#include "win/system.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "win/files.h"
#include "win/scratch_fake.h"

namespace win {
namespace {

TEST(FreeSpaceTest, PathsNotYetThereAreMeasuredAtTheirNearestParent) {
  ScratchDir dir("space");
  ASSERT_TRUE(WriteFileAtomic(dir.Join("запись.wav"), "RIFF", 0644).ok());
  double here = FreeSpaceGB(dir.path());
  ASSERT_GT(here, 0);
  for (const char* rel : {"запись.wav", "нет/такой/папки/файл.wav"}) {
    SCOPED_TRACE(rel);
    // The same disk; other programs may write to it meanwhile.
    EXPECT_NEAR(FreeSpaceGB(dir.Join(rel)), here, 0.5);
  }
}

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
