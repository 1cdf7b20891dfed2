#include <windows.h>
#include <gtest/gtest.h>

#include "win/placement.h"

namespace win {
namespace {

// What the system reports, as the placement rules need it: the primary
// monitor first, holding (0, 0), every work area inside its monitor.
TEST(WindowsPlacementTest, CurrentMonitorsPutThePrimaryFirst) {
  const Monitors mons = CurrentMonitors();
  ASSERT_FALSE(mons.empty());
  EXPECT_EQ(mons.size(), static_cast<size_t>(::GetSystemMetrics(SM_CMONITORS)));
  EXPECT_EQ(mons.front().rect.left, 0);
  EXPECT_EQ(mons.front().rect.top, 0);
  EXPECT_EQ(mons.front().rect.width(), ::GetSystemMetrics(SM_CXSCREEN));
  for (const Monitor& m : mons) {
    EXPECT_GT(m.rect.width(), 0);
    EXPECT_GT(m.dpi, 0);
    EXPECT_GE(m.work.left, m.rect.left);
    EXPECT_GE(m.work.top, m.rect.top);
    EXPECT_LE(m.work.right, m.rect.right);
    EXPECT_LE(m.work.bottom, m.rect.bottom);
  }
}

// A placement read back from a real window after it was applied comes out
// as it went in, maximised or not.
TEST(WindowsPlacementTest, PlacementRoundTripsThroughAWindow) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"placement", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const Monitors mons = CurrentMonitors();
  for (bool max : {false, true}) {
    SCOPED_TRACE(max);
    const Place want{mons.front().work.left + 40, mons.front().work.top + 30, 500, 400, max};
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = max ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    wp.rcNormalPosition = {want.x, want.y, want.x + want.w, want.y + want.h};
    ASSERT_TRUE(::SetWindowPlacement(window, &wp));
    WINDOWPLACEMENT got{};
    got.length = sizeof got;
    ASSERT_TRUE(::GetWindowPlacement(window, &got));
    const RECT& r = got.rcNormalPosition;
    const ShowState show = got.showCmd == SW_SHOWMAXIMIZED   ? ShowState::kMaximized
                           : got.showCmd == SW_SHOWMINIMIZED ? ShowState::kMinimized
                                                             : ShowState::kNormal;
    EXPECT_EQ(PlaceFrom({r.left, r.top, r.right, r.bottom}, show,
                        (got.flags & WPF_RESTORETOMAXIMIZED) != 0),
              want);
    EXPECT_TRUE(OnScreen(mons, want.x, want.y, want.w, want.h));
  }
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace win
