#include "win/foreground.h"

#include <array>

#include "base/utf8.h"

namespace win {
namespace {

constexpr int kActivateChecks = 25;
constexpr std::chrono::milliseconds kActivateStep{20};
constexpr std::chrono::milliseconds kFocusSettle{50};

// Window classes (X11 WM_CLASS class parts, Windows class names) that get
// text key by key.
constexpr std::array<std::string_view, 27> kKeyByKeyClasses = {
    // remote desktops and viewers
    "IHWindowClass", "TscShellContainerClass", "UIContainerClass", "xfreerdp", "wlfreerdp",
    "Remmina", "rdesktop", "Vncviewer", "Vinagre", "Org.remmina.Remmina", "Wfica",
    // virtual machines
    "VirtualBox Machine", "VirtualBoxVM", "qemu", "Qemu-system-x86_64", "Virt-viewer",
    "Virt-manager", "Vmware",
    // terminals
    "XTerm", "UXTerm", "URxvt", "Gnome-terminal", "gnome-terminal-server", "konsole", "Alacritty",
    "kitty", "Xfce4-terminal"};

}  // namespace

std::string TitleText(std::string_view raw) {
  std::string clean = base::utf8::Sanitize(raw);
  return std::string(base::utf8::First(clean, kTitleChars));
}

bool KeyByKeyClass(std::string_view class_name) {
  for (std::string_view c : kKeyByKeyClasses) {
    if (c == class_name) return true;
  }
  return false;
}

bool Activate(DesktopWindows& desk, base::Sleeper& sleeper, Window w) {
  if (w == 0) return false;
  if (desk.Active() == w) return true;
  desk.Raise(w);
  for (int i = 0; i < kActivateChecks; ++i) {
    sleeper.Sleep(kActivateStep);
    if (desk.Active() == w) {
      sleeper.Sleep(kFocusSettle);
      return true;
    }
  }
  return false;
}

ForegroundTracker::ForegroundTracker(DesktopWindows& desk)
    : last_(std::make_shared<std::atomic<Window>>(0)) {
  Seen(desk, *last_, desk.Active());
  // The notices may outlast the tracker (they end with `desk`): they hold
  // the shared state, not the tracker.
  desk.Follow([&desk, last = last_](Window w) { Seen(desk, *last, w); });
}

void ForegroundTracker::Seen(DesktopWindows& desk, std::atomic<Window>& last, Window w) {
  if (w == 0) return;
  WindowFacts f = desk.Facts(w);
  if (f.shell || OwnWindow(f)) return;
  last.store(w);
}

}  // namespace win
