#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "win/webview2.h"

namespace win::webview2 {
namespace {

// The method-table slot of a virtual method: the Itanium C++ ABI (which
// mingw-w64 follows) stores one more than its byte offset in the table.
template <typename C, typename... A>
int Slot(HRESULT (STDMETHODCALLTYPE C::*method)(A...)) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  static_assert(sizeof rep == sizeof method);
  std::memcpy(&rep, &method, sizeof rep);
  return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

// The slots the runtime's tables have for the methods the window calls
// (IUnknown's three come first).
TEST(WebView2Test, MethodsSitInTheRuntimesSlots) {
  EXPECT_EQ(Slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::put_IsVisible), 4);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::put_Bounds), 6);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::put_ZoomFactor), 8);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::MoveFocus), 12);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::Close), 24);
  EXPECT_EQ(Slot(&ICoreWebView2Controller::get_CoreWebView2), 25);
  EXPECT_EQ(Slot(&ICoreWebView2Controller4::put_DefaultBackgroundColor), 27);
  EXPECT_EQ(Slot(&ICoreWebView2Controller4::put_AllowExternalDrop), 37);
  EXPECT_EQ(Slot(&ICoreWebView2::get_Settings), 3);
  EXPECT_EQ(Slot(&ICoreWebView2::Navigate), 5);
  EXPECT_EQ(Slot(&ICoreWebView2::add_NavigationStarting), 7);
  EXPECT_EQ(Slot(&ICoreWebView2::add_NewWindowRequested), 44);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_IsWebMessageEnabled), 6);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_IsStatusBarEnabled), 10);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_AreDevToolsEnabled), 12);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_AreDefaultContextMenusEnabled), 14);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_AreHostObjectsAllowed), 16);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_IsZoomControlEnabled), 18);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_AreBrowserAcceleratorKeysEnabled), 24);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_IsPinchZoomEnabled), 30);
  EXPECT_EQ(Slot(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled), 32);
  EXPECT_EQ(Slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3);
  EXPECT_EQ(Slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8);
  EXPECT_EQ(Slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6);
}

}  // namespace
}  // namespace win::webview2
