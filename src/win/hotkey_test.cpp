/*
 * Checks the combination text and the session rule against tables, and drives Hotkeys through
 * FakeGrabs instead of the system. The timing tests advance a fake clock, so 399 and 400 ms can be
 * told apart exactly, and the events run on the test's own thread, so plain counters need no lock.
 * In each Hotkeys test the fakes and counters are declared before `keys`, so they outlive the
 * closures and grabs that point at them.
 */
#include "win/hotkey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock_fake.h"
#include "win/hotkey_fake.h"

namespace win {
namespace {

TEST(HotkeyTextTest, ModifiersInOrderThenTheKey) {
  // The modifiers are plain numbers, so a changed kMod value shows up here: 3 is 1 + 2, Alt and
  // Ctrl, and Ctrl still comes first.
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

TEST(HotkeySeatTest, WaylandOrNoDisplayAllowsNoHotkeys) {
  struct Case {
    const char *wayland, *type, *display;
    HotkeySeat want;
  } cases[] = {
      {nullptr, nullptr, ":0", HotkeySeat::kAvailable},
      {nullptr, "x11", ":1", HotkeySeat::kAvailable},
      {"", "", ":0", HotkeySeat::kAvailable},  // set but empty counts as unset
      {"wayland-0", nullptr, ":0",
       HotkeySeat::kWayland},  // XWayland's DISPLAY sees no other program's keys
      {nullptr, "wayland", ":0", HotkeySeat::kWayland},
      {nullptr, "wayland", nullptr, HotkeySeat::kWayland},
      {nullptr, "tty", nullptr, HotkeySeat::kNoDisplay},
      {nullptr, nullptr, "", HotkeySeat::kNoDisplay},
  };
  for (const Case& c : cases) {
    // Null becomes "-", since a std::string cannot be built from a null pointer.
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " + (c.type ? c.type : "-") + " " +
                 (c.display ? c.display : "-"));
    EXPECT_EQ(HotkeySeatOf(c.wayland, c.type, c.display), c.want);
  }
}

// The press at 899 ms comes 399 ms after the one counted at 500 and is dropped without restarting
// the wait, so the one at 900 counts.
TEST(HotkeysTest, PressesCloserThan400MsCountOnceAndTheirReleasesGoWithThem) {
  // Time of each step from the start, what happens, and whether the action
  // runs (a release runs only after a press that counted).
  struct Step {
    int at_ms;
    bool press;
    bool runs;
  } steps[] = {
      {0, true, true},    {100, false, true},   // the first press always counts
      {399, true, false}, {450, false, false},  // 399 ms after it: dropped, and its release
      {500, true, true},                        // 500 ms after the counted one
      {899, true, false}, {900, true, true},
      {950, false, true}, {960, false, false},  // a second release of one hold
  };
  base::FakeClock clock;
  FakeGrabs grabs;
  int presses = 0, releases = 0;
  auto keys = Hotkeys::New({.clock = &clock, .grab = grabs.fn()});
  ASSERT_FALSE(keys->Register(
      1, kModCtrl, 32, [&] { ++presses; }, [&] { ++releases; }));
  ASSERT_EQ(grabs.combos().size(), 1u);
  int at = 0, want_presses = 0, want_releases = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.at_ms) + (s.press ? " press" : " release"));
    // Steps hold absolute times and the clock takes differences: from 100 to 399 it advances 299
    // ms. The table must therefore stay in time order.
    clock.Advance(std::chrono::milliseconds(s.at_ms - at));
    at = s.at_ms;
    if (s.press) {
      grabs.Press(0);
      want_presses += s.runs;
    } else {
      grabs.Release(0);
      want_releases += s.runs;
    }
    // Both counts are compared after each step, so a press that ran the release action would fail
    // too.
    EXPECT_EQ(presses, want_presses);
    EXPECT_EQ(releases, want_releases);
  }
}

TEST(HotkeysTest, OneDebounceServesEveryHotkey) {
  base::FakeClock clock;
  FakeGrabs grabs;
  std::vector<int> got;
  auto keys = Hotkeys::New({.clock = &clock, .grab = grabs.fn()});
  ASSERT_FALSE(keys->Register(
      1, kModCtrl, 32, [&] { got.push_back(1); }, nullptr));
  ASSERT_FALSE(keys->Register(
      2, 0, kKeyEsc, [&] { got.push_back(2); }, nullptr));
  grabs.Press(0);
  clock.Advance(std::chrono::milliseconds(300));
  grabs.Press(1);  // Esc right after the dictation key: one action
  grabs.Release(1);
  // 300 + 100 ms is 400 after the first hotkey's press, the last one counted, so the next press
  // gets through.
  clock.Advance(std::chrono::milliseconds(100));
  grabs.Press(1);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(HotkeysTest, RegisterReplacesTheIdsGrabAndRefusesUnknownModifiers) {
  FakeGrabs grabs;
  auto keys = Hotkeys::New({.grab = grabs.fn()});
  ASSERT_FALSE(keys->Register(
      1, kModCtrl, 32, [] {}, nullptr));
  ASSERT_FALSE(keys->Register(
      1, kModAlt, 80, [] {}, nullptr));
  EXPECT_EQ(grabs.alive(), 1) << "the old combination is released first";
  // 16 is the first bit above kModAll (15). Register drops the id's old grab before it checks the
  // modifiers, which is why none is alive below.
  EXPECT_TRUE(keys->Register(
                      1, 16, 32, [] {}, nullptr)
                  .Is(kErrHotkeyMods));
  EXPECT_TRUE(keys->Register(
                      1, kModCtrl | 0x4000, 32, [] {}, nullptr)
                  .Is(kErrHotkeyMods))
      << "Windows' no-repeat bit is the grab's to set";
  EXPECT_EQ(grabs.alive(), 0) << "a failed registration leaves the id empty";
  // Still the two combinations granted above: unknown modifiers are refused before the grab
  // function is called.
  EXPECT_EQ(grabs.combos().size(), 2u);
  // From here the refusal comes from the grab function, and Register passes its error on
  // unchanged.
  grabs.Refuse(kErrHotkeyTaken);
  EXPECT_TRUE(keys->Register(
                      1, kModCtrl, 32, [] {}, nullptr)
                  .Is(kErrHotkeyTaken));
  grabs.Refuse({});
  ASSERT_FALSE(keys->Register(
      3, kModCtrl, 32, [] {}, nullptr));
  keys->Unregister(3);
  keys->Unregister(3);  // nothing held: nothing to do
  EXPECT_EQ(grabs.alive(), 0);
}

TEST(HotkeysTest, TheDisplayGoneIsReportedOnce) {
  FakeGrabs grabs;
  int gone = 0;
  auto keys = Hotkeys::New({.grab = grabs.fn(), .on_gone = [&] { ++gone; }});
  ASSERT_FALSE(keys->Register(
      1, kModCtrl, 32, [] {}, nullptr));
  ASSERT_FALSE(keys->Register(
      2, 0, kKeyEsc, [] {}, nullptr));
  // Each grab has a `gone` closure of its own, but both go through the one gone_once_ of this
  // Hotkeys, so the second call does nothing.
  grabs.Gone(0);
  grabs.Gone(1);
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace win
