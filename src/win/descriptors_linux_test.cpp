/*
 * Lowers the soft descriptor limit, calls RaiseDescriptorLimit and checks the result.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "win/descriptors.h"

namespace win {
namespace {

TEST(RaiseDescriptorLimit, SoftLimitBecomesTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // A soft limit above the hard one would be refused, hence the minimum.
  low.rlim_cur = std::min<rlim_t>(before.rlim_max, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  RaiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // The limit is process-wide, so it is put back for later tests.
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace win
