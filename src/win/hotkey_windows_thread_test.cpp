// RegisterHotKey on its own thread, and a key stroke sent through the
// system's input queue as a keyboard would (runs under wine too).
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "win/hotkey.h"

namespace win {
namespace {

TEST(HotkeyWindowsTest, ACombinationHeldElsewhereIsTaken) {
  auto first = Hotkeys::New({});
  ASSERT_FALSE(first->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr));
  // Another Hotkeys registers on a thread of its own, as another program would.
  auto second = Hotkeys::New({});
  base::Error err = second->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr);
  EXPECT_TRUE(err.Is(kErrHotkeyTaken)) << err.text();
  first->Unregister(1);
  EXPECT_FALSE(second->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr))
      << "released with the first one's unregistering";
}

void Key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ASSERT_EQ(::SendInput(1, &in, sizeof in), 1u);
}

TEST(HotkeyWindowsTest, AStrokeIsOnePressThenOneRelease) {
  std::mutex mu;
  std::condition_variable cv;
  int presses = 0, releases = 0;  // guarded by mu
  auto count = [&](int* n) {
    return [&, n] {
      std::lock_guard lock(mu);
      ++*n;
      cv.notify_all();
    };
  };
  auto keys = Hotkeys::New({});
  ASSERT_FALSE(keys->Register(1, kModCtrl | kModShift, 123, count(&presses), count(&releases)));
  Key(VK_CONTROL, false);
  Key(VK_SHIFT, false);
  Key(VK_F12, false);
  Key(VK_F12, false);  // a repeat while held
  Key(VK_F12, true);
  Key(VK_SHIFT, true);
  Key(VK_CONTROL, true);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return releases == 1; }));
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace win
