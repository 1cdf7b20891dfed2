/*
 * Checks that MessageBox writes its caption and text to standard error when no desktop can be
 * reached, by changing the display variables before each call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "win/messagebox.h"

namespace win {
namespace {

TEST(MessageBoxTest, WithoutDesktopTheTextGoesToStderr) {
  struct Case {
    const char* display;  // nullptr: not set
    const char* wayland;
  } cases[] = {
      {nullptr, nullptr},
      {"", ""},
      {":987", nullptr},  // a display nobody serves: the toolkit cannot start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "(unset)");
    // A null pointer means the variable is removed, which differs from setting it to an empty
    // string. The changes outlast the test within this process.
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    MessageBox("Слогарь закрылся с ошибкой.\n\nПодробности", "Слогарь", MessageIcon::kError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Слогарь: Слогарь закрылся с ошибкой.\n\nПодробности\n");
  }
}

}  // namespace
}  // namespace win
