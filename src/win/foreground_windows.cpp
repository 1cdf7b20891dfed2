// The windows of the interactive desktop: GetForegroundWindow,
// GetWindowTextW (up to 255 characters), GetClassNameW,
// GetWindowThreadProcessId, SetForegroundWindow, GetGUIThreadInfo for the
// caret, and an out-of-context WinEvent hook (EVENT_SYSTEM_FOREGROUND) on a
// thread of its own for following.
#include <windows.h>

#include <array>
#include <future>
#include <string_view>
#include <thread>

#include "win/foreground.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// Window classes of the Windows shell: never a user window.
constexpr std::array<std::wstring_view, 8> kShellClasses = {L"Progman",
                                                            L"WorkerW",
                                                            L"Shell_TrayWnd",
                                                            L"Shell_SecondaryTrayWnd",
                                                            L"NotifyIconOverflowWindow",
                                                            L"Windows.UI.Core.CoreWindow",
                                                            L"XamlExplorerHostIslandWindow",
                                                            L"TopLevelWindowForOverflowXamlIsland"};

// The follower of the hook's thread (the hook calls back on that thread).
thread_local const std::function<void(Window)>* tls_changed = nullptr;

void CALLBACK OnForeground(HWINEVENTHOOK, DWORD, HWND hwnd, LONG, LONG, DWORD, DWORD) {
  if (tls_changed != nullptr && hwnd != nullptr) (*tls_changed)(reinterpret_cast<Window>(hwnd));
}

class WinDesktopWindows : public DesktopWindows {
 public:
  ~WinDesktopWindows() override {
    if (follower_.joinable()) {
      ::PostThreadMessageW(follower_id_, WM_QUIT, 0, 0);
      follower_.join();
    }
  }

  Window Active() override { return reinterpret_cast<Window>(::GetForegroundWindow()); }

  WindowFacts Facts(Window w) override {
    WindowFacts f;
    HWND hwnd = reinterpret_cast<HWND>(w);
    if (hwnd == nullptr || !::IsWindow(hwnd)) return f;
    wchar_t title[256] = {};
    int n = ::GetWindowTextW(hwnd, title, 256);
    f.title = TitleText(Narrow(std::wstring_view(title, n > 0 ? static_cast<size_t>(n) : 0)));
    wchar_t cls[128] = {};
    n = ::GetClassNameW(hwnd, cls, 128);
    const std::wstring_view class_name(cls, n > 0 ? static_cast<size_t>(n) : 0);
    f.class_name = Narrow(class_name);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    f.pid = pid;
    f.client = pid;
    for (std::wstring_view s : kShellClasses) {
      if (s == class_name) f.shell = true;
    }
    return f;
  }

  void Raise(Window w) override { ::SetForegroundWindow(reinterpret_cast<HWND>(w)); }

  std::optional<Caret> CaretPos() override {
    HWND front = ::GetForegroundWindow();
    if (front == nullptr) return std::nullopt;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(front, nullptr), &info) ||
        info.hwndCaret == nullptr) {
      return std::nullopt;
    }
    const RECT& r = info.rcCaret;
    if (r.left == r.right && r.top == r.bottom) return std::nullopt;
    POINT p{r.left, r.bottom};
    if (!::ClientToScreen(info.hwndCaret, &p)) return std::nullopt;
    return Caret{p.x, p.y, r.bottom - r.top};
  }

  void Follow(std::function<void(Window)> changed) override {
    if (follower_.joinable()) return;
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    follower_ = std::thread([changed = std::move(changed), started = std::move(started)]() mutable {
      MSG msg;
      ::PeekMessageW(&msg, nullptr, 0, 0,
                     PM_NOREMOVE);  // the thread's queue, before its id is told
      tls_changed = &changed;
      HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND,
                                             nullptr, OnForeground, 0, 0, WINEVENT_OUTOFCONTEXT);
      started.set_value(::GetCurrentThreadId());
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
      if (hook != nullptr) ::UnhookWinEvent(hook);
      tls_changed = nullptr;
    });
    follower_id_ = id.get();
  }

 private:
  std::thread follower_;
  DWORD follower_id_ = 0;
};

}  // namespace

std::unique_ptr<DesktopWindows> NewDesktopWindows(base::Error* /*err*/) {
  return std::make_unique<WinDesktopWindows>();
}

bool OwnWindow(const WindowFacts& f) {
  return f.pid != 0 && f.pid == static_cast<int64_t>(::GetCurrentProcessId());
}

}  // namespace win
