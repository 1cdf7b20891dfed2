#include "win/system.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace win
