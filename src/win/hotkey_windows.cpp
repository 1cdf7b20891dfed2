// Global hotkeys on Windows: every grab has a thread with a message loop,
// where RegisterHotKey (no window) sends its WM_HOTKEY. MOD_NOREPEAT keeps a
// held key to one message; systems that refuse it get the plain combination
// and the thread drops the repeats while the key is down. The release has no
// message of its own: after a press the thread looks at the key's state
// (GetAsyncKeyState) every 20 ms until it is up. Neither the key nor its
// state is kept beyond that, or written anywhere.
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "win/files.h"
#include "win/hotkey.h"

namespace win {

HotkeySeat HotkeySupport() { return HotkeySeat::kAvailable; }

namespace {

constexpr UINT kPollMs = 20;
constexpr UINT kNoRepeat = 0x4000;  // MOD_NOREPEAT (Windows 7 and later)

class WinGrab : public HotkeyGrab {
 public:
  WinGrab(uint32_t mods, uint32_t key, HotkeyEvents events)
      : mods_(mods), key_(key), events_(std::move(events)), id_(NextId()) {}

  ~WinGrab() override {
    if (!thread_.joinable()) return;
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  base::Error Start() {
    std::promise<base::Error> started;
    std::future<base::Error> result = started.get_future();
    thread_ = std::thread([this, &started] { Run(&started); });
    base::Error err = result.get();
    if (err) thread_.join();
    return err;
  }

 private:
  // Each grab of the process has an id of its own (0x0000-0xBFFF are the
  // application's).
  static int NextId() {
    static std::atomic<int> next{0};
    return next.fetch_add(1) % 0xBFFF + 1;
  }

  void Run(std::promise<base::Error>* started) {
    thread_id_ = ::GetCurrentThreadId();
    MSG msg;
    // The thread's message queue exists before anyone posts to it.
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    // Modifier bits are Windows' own MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN.
    if (!::RegisterHotKey(nullptr, id_, mods_ | kNoRepeat, key_) &&
        !::RegisterHotKey(nullptr, id_, mods_, key_)) {
      const DWORD code = ::GetLastError();
      started->set_value(code == ERROR_HOTKEY_ALREADY_REGISTERED
                             ? kErrHotkeyTaken
                             : base::Error::New("сочетание не регистрируется: " +
                                                OsErrorText(static_cast<int>(code))));
      return;
    }
    started->set_value({});
    UINT_PTR timer = 0;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_HOTKEY && msg.wParam == static_cast<WPARAM>(id_) && timer == 0) {
        events_.press();
        timer = ::SetTimer(nullptr, 0, kPollMs, nullptr);
      } else if (msg.message == WM_TIMER && timer != 0 && msg.wParam == timer &&
                 (::GetAsyncKeyState(static_cast<int>(key_)) & 0x8000) == 0) {
        ::KillTimer(nullptr, timer);
        timer = 0;
        events_.release();
      }
    }
    if (timer != 0) ::KillTimer(nullptr, timer);
    ::UnregisterHotKey(nullptr, id_);
  }

  const uint32_t mods_;
  const uint32_t key_;
  const HotkeyEvents events_;
  const int id_;
  std::thread thread_;
  DWORD thread_id_ = 0;  // set by the thread before Start returns
};

}  // namespace

base::Error SystemGrab(uint32_t mods, uint32_t key, HotkeyEvents events,
                       std::unique_ptr<HotkeyGrab>* out) {
  auto grab = std::make_unique<WinGrab>(mods, key, std::move(events));
  if (base::Error err = grab->Start()) return err;
  *out = std::move(grab);
  return {};
}

}  // namespace win
