// The windows of other programs: which one is in front, what it is called,
// whose it is, bringing it forward, and where its caret is.
//
// A window is a uint64_t (an X window id, or a Windows HWND); 0 is none.
// DesktopWindows is the system's side; the portable helpers below build the
// rules on it:
//
//   auto desk = win::NewDesktopWindows(&err);
//   win::Window w = desk->Active();
//   win::WindowFacts f = desk->Facts(w);      // title, class, pid, client
//   if (!win::Activate(*desk, sleeper, w)) lost...;
//
// Linux: the X display of DISPLAY through the window manager's EWMH hints
// (_NET_ACTIVE_WINDOW, _NET_WM_NAME, WM_CLASS, _NET_WM_PID,
// _NET_WM_WINDOW_TYPE DESKTOP or DOCK for the shell) and the caret through
// AT-SPI when accessibility is already on. Windows: GetForegroundWindow,
// GetWindowTextW, GetClassNameW, GetWindowThreadProcessId, SetForegroundWindow,
// GetGUIThreadInfo, a WinEvent hook for tracking.
//
// DesktopWindows implementations are thread-safe.
#ifndef SLOGAR_WIN_FOREGROUND_H_
#define SLOGAR_WIN_FOREGROUND_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace win {

using Window = uint64_t;

inline const base::Error kErrNoWindows = base::Error::New("нет графического сеанса");

// Titles are cut to this many characters.
inline constexpr int64_t kTitleChars = 255;

struct WindowFacts {
  std::string title;       // TitleText() of the window's own title
  std::string class_name;  // WM_CLASS's class part, or the Windows class name
  int64_t pid = 0;         // the owning process; 0 unknown
  // Who reads the clipboard for this window: the X client (the id's resource
  // base), or the Windows process id. Clipboard notices name readers alike.
  uint64_t client = 0;
  bool shell = false;  // the desktop, a panel or dock, the task bar
};

// Where the caret is, in screen pixels: its bottom-left corner and height.
struct Caret {
  int x = 0;
  int y = 0;
  int height = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The window in front, or 0.
  virtual Window Active() = 0;
  // What is known of `w`; empty facts for a window that is gone.
  virtual WindowFacts Facts(Window w) = 0;
  // Asks the system to bring `w` to the front (it may refuse).
  virtual void Raise(Window w) = 0;
  // The caret of the window in front, answered within 100 ms, or nothing.
  // Linux asks AT-SPI only when accessibility is already on; it never turns
  // it on for other programs.
  virtual std::optional<Caret> CaretPos() = 0;
  // Calls `changed` (on a thread of the backend's own) whenever another
  // window comes to the front, until this object ends. Once per object.
  virtual void Follow(std::function<void(Window w)> changed) = 0;
};

// The desktop of DISPLAY (Linux) or the interactive desktop (Windows);
// nullptr with kErrNoWindows when there is none.
std::unique_ptr<DesktopWindows> NewDesktopWindows(base::Error* err);

// `raw` as a title: bad UTF-8 as U+FFFD, cut to kTitleChars characters.
std::string TitleText(std::string_view raw);

// Whether a window of this class takes text key by key: remote-desktop
// viewers and virtual machines (a paste would use this computer's
// clipboard) and terminals (Ctrl+V is no paste there).
bool KeyByKeyClass(std::string_view class_name);

// Brings `w` to the front and waits until it is there: at once when it is;
// else up to 25 checks 20 ms apart after Raise(), then 50 ms for it to take
// the keyboard focus. False when it never came (about 500 ms).
bool Activate(DesktopWindows& desk, base::Sleeper& sleeper, Window w);

// Whether `f` is a window of this very process.
bool OwnWindow(const WindowFacts& f);

// The last window of another program that had the front, kept up to date
// through Follow(). Thread-safe.
class ForegroundTracker {
 public:
  // Starts following `desk`, which must outlive the tracker.
  explicit ForegroundTracker(DesktopWindows& desk);
  // The last user window: another process's, not the shell's; 0 for none yet.
  Window Last() const { return last_->load(); }

 private:
  static void Seen(DesktopWindows& desk, std::atomic<Window>& last, Window w);

  std::shared_ptr<std::atomic<Window>> last_;
};

}  // namespace win

#endif  // SLOGAR_WIN_FOREGROUND_H_
