#include <windows.h>
#include <gtest/gtest.h>

#include "win/process.h"
#include "win/process_testing.h"

namespace win {
namespace {

TEST(ProcessWindowsTest, BoundChildEndsWithItsJob) {
  ProcessOptions o = ChildOptions("sleep", nullptr);
  o.die_with_parent = true;
  auto p = std::make_unique<Process>();
  ASSERT_TRUE(Process::Start(o, p.get()).ok());
  ASSERT_TRUE(p->dies_with_parent());
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(p->id()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  p.reset();  // the last handle of the job: the system ends the child
  EXPECT_EQ(WaitForSingleObject(h, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(h);
}

}  // namespace
}  // namespace win
