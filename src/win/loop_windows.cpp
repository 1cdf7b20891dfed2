// The plain loop's queue and timers, driven by window messages: a hidden
// message-only window of class "SlogarTasks" (parent HWND_MESSAGE) receives
// WM_APP for every wake (PostMessageW, coalesced) and runs a pass; SetTimer
// on that window stands for the next timer due on the Clock. Run is
// GetMessageW / TranslateMessage / DispatchMessageW until WM_QUIT, so the
// windows, dialogs and web views of the same thread keep working, and a modal
// loop of theirs dispatches passes too.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "win/loop.h"

namespace win {
namespace {

constexpr wchar_t kClassName[] = L"SlogarTasks";
constexpr UINT kWakeMessage = WM_APP;
constexpr UINT_PTR kTimerId = 1;

class MessageLoop final : public base::TaskLoop {
 public:
  MessageLoop(base::Clock& clock, base::Reporter report) : TaskLoop(clock, std::move(report)) {}

  // The window belongs to the thread that runs the loop: it is made when Run
  // starts and destroyed when it ends (with its timer and queued messages).
  void Run() override {
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &MessageLoop::WindowProc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = kClassName;
      ::RegisterClassExW(&wc);  // fails only when it is already there
    });
    HWND window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) throw std::runtime_error("SlogarTasks: CreateWindowExW failed");
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    // A pass at the start: posts made before Run (whose wakes found no
    // window yet), or a Quit already asked.
    Wake();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    MarkEnded();
    window_ = nullptr;
    ::DestroyWindow(window);
  }

 protected:
  void Wake() override {
    HWND window = window_;
    if (window == nullptr) return;             // Run has not begun, or has ended
    if (wake_pending_.exchange(true)) return;  // a pass is already on its way
    if (!::PostMessageW(window, kWakeMessage, 0, 0)) wake_pending_ = false;
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<MessageLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kWakeMessage) {
      // Wakes from now on post a pass of their own.
      self->wake_pending_ = false;
      self->Step();
      return 0;
    }
    if (self != nullptr && message == WM_TIMER && wparam == kTimerId) {
      self->Step();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // On the loop's thread: one pass, then the quit or the next timer.
  void Step() {
    Pass pass = RunPass();
    HWND window = window_;
    ::KillTimer(window, kTimerId);
    if (pass.ended) {
      ::PostQuitMessage(0);
      return;
    }
    if (pass.next_timer) {
      const int64_t ms =
          std::clamp<int64_t>(pass.next_timer->count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
      ::SetTimer(window, kTimerId, static_cast<UINT>(ms), nullptr);
    }
  }

  std::atomic<HWND> window_{nullptr};  // while Run runs
  std::atomic<bool> wake_pending_{false};
};

}  // namespace

std::unique_ptr<base::Loop> NewWindowLoop(base::Clock& clock, base::Reporter report) {
  return std::make_unique<MessageLoop>(clock, std::move(report));
}

}  // namespace win
