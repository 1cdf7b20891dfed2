#include "win/hotkey.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(HotkeyTextTest, ModifiersInOrderThenTheKey) {
  struct Case {
    uint32_t mods, key;
    const char* want;
  } cases[] = {
      {2, 32, "Ctrl+Space"},
      {3, 80, "Ctrl+Alt+P"},
      {15, 123, "Ctrl+Alt+Shift+Win+F12"},  // every modifier, in the fixed order
      {8 | 4, 112, "Shift+Win+F1"},
      {0, 48, "0"},
      {1, 57, "Alt+9"},
      {2, 65, "Ctrl+A"},
      {2, 90, "Ctrl+Z"},
      {2, 45, "Ctrl+Insert"},
      {2, 36, "Ctrl+Home"},
      {2, 35, "Ctrl+End"},
      {2, 33, "Ctrl+PageUp"},
      {2, 34, "Ctrl+PageDown"},
      {2, 46, "Ctrl+Delete"},
      {0, 145, "ScrollLock"},
      {0, 19, "Pause"},
      {2, 192, "Ctrl+`"},
      {2, 97, "Ctrl+#97"},  // a key without a name of its own (lower-case range)
      {2, 124, "Ctrl+#124"},
      {2, 0, "Ctrl+#0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(HotkeyText(c.mods, c.key), c.want);
  }
}

}  // namespace
}  // namespace win
