#include "win/messagebox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace win {
namespace {

TEST(MessageBoxTest, WithoutDesktopTheTextGoesToStderr) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  MessageBox("Слогарь закрылся с ошибкой.\n\nПодробности", "Слогарь", MessageIcon::kError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Слогарь: Слогарь закрылся с ошибкой.\n\nПодробности\n");
}

}  // namespace
}  // namespace win
