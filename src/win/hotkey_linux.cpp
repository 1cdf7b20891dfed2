// Global hotkeys on X11. Every grab has a thread and a connection of its
// own: a passive grab of the key on the root window, once for each state of
// CapsLock and NumLock (a grab matches the modifier state exactly), and
// detectable autorepeat, so a held key sends one press and one release.
//
// Xlib's default error handlers end the program; errors on our connections
// are kept for the thread that asked instead, and those of other connections
// (GTK's) go on to the handlers that were there before. A connection of ours
// that breaks (the X server went away) marks its grab dead instead of
// exiting.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "win/hotkey.h"
#include "win/x11_linux.h"

namespace win {

HotkeySeat HotkeySupport() {
  return HotkeySeatOf(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"),
                      std::getenv("DISPLAY"));
}

namespace {

// The first X error on each of our connections since it was last taken.
struct ErrorTrap {
  std::mutex mu;
  std::map<Display*, int> first;  // guarded by mu
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

ErrorTrap& Trap() {
  static ErrorTrap* trap = new ErrorTrap;  // handlers may run until exit
  return *trap;
}

int OnXError(Display* display, XErrorEvent* event) {
  ErrorTrap& t = Trap();
  XErrorHandler previous;
  {
    std::lock_guard lock(t.mu);
    auto it = t.first.find(display);
    if (it != t.first.end()) {
      if (it->second == Success) it->second = event->error_code;
      return 0;
    }
    previous = t.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// A broken connection of ours returns to Xlib, which then calls the
// connection's own exit handler (OnConnectionLost) instead of exiting; other
// connections keep the handler they had.
int OnXIOError(Display* display) {
  ErrorTrap& t = Trap();
  XIOErrorHandler previous;
  {
    std::lock_guard lock(t.mu);
    if (t.first.count(display) != 0) return 0;
    previous = t.previous_io;
  }
  return previous != nullptr ? previous(display) : 0;
}

void TrapErrors(Display* display) {
  static std::once_flag once;
  ErrorTrap& t = Trap();
  std::call_once(once, [&t] {
    std::lock_guard lock(t.mu);
    t.previous = XSetErrorHandler(OnXError);
    t.previous_io = XSetIOErrorHandler(OnXIOError);
  });
  std::lock_guard lock(t.mu);
  t.first[display] = Success;
}

void ForgetErrors(Display* display) {
  ErrorTrap& t = Trap();
  std::lock_guard lock(t.mu);
  t.first.erase(display);
}

// Waits for every request sent so far and returns the first error among
// them (Success when none), clearing it.
int SyncError(Display* display) {
  XSync(display, False);
  ErrorTrap& t = Trap();
  std::lock_guard lock(t.mu);
  return std::exchange(t.first[display], Success);
}

// The broken connection is noted; Xlib leaves it alone from then on.
void OnConnectionLost(Display*, void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); }

// The modifier bit that `key` sets on this server, or `fallback`.
unsigned int MaskOf(Display* display, KeySym key, unsigned int fallback) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr || code == 0) {
    if (map != nullptr) XFreeModifiermap(map);
    return fallback;
  }
  unsigned int mask = fallback;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[mod * map->max_keypermod + i] == code) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

class XGrab : public HotkeyGrab {
 public:
  XGrab(uint32_t mods, uint32_t key, HotkeyEvents events)
      : mods_(mods), key_(key), events_(std::move(events)), wake_(eventfd(0, EFD_CLOEXEC)) {}

  ~XGrab() override {
    if (thread_.joinable()) {
      // One write to a fresh eventfd cannot fail.
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) close(wake_);
  }

  base::Error Start() {
    if (wake_ < 0) return base::Error::New("сочетание не регистрируется: нет потока");
    std::promise<base::Error> started;
    std::future<base::Error> result = started.get_future();
    thread_ = std::thread([this, &started] { Run(&started); });
    base::Error err = result.get();
    if (err) thread_.join();
    return err;
  }

 private:
  void Run(std::promise<base::Error>* started) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      started->set_value(kErrHotkeyDisplay);
      return;
    }
    XSetIOErrorExitHandler(display, OnConnectionLost, &gone_);
    TrapErrors(display);
    KeyCode code = 0;
    base::Error err = Grab(display, &code);
    if (err) {
      Close(display);
      started->set_value(err);
      return;
    }
    started->set_value({});
    Serve(display, code);
    if (gone_.load() && events_.gone) events_.gone();
    Close(display);
  }

  base::Error Grab(Display* display, KeyCode* code) {
    const KeySym sym = x11::VirtualKeySym(key_);
    if (sym == NoSymbol) return kErrHotkeyKey;
    *code = XKeysymToKeycode(display, sym);
    if (*code == 0) return kErrHotkeyKey;
    unsigned int mask = 0;
    if (mods_ & kModCtrl) mask |= ControlMask;
    if (mods_ & kModShift) mask |= ShiftMask;
    if (mods_ & kModAlt) mask |= MaskOf(display, XK_Alt_L, Mod1Mask);
    if (mods_ & kModWin) mask |= MaskOf(display, XK_Super_L, Mod4Mask);
    const unsigned int num = MaskOf(display, XK_Num_Lock, Mod2Mask);
    const Window root = DefaultRootWindow(display);
    SyncError(display);
    for (unsigned int lock : {0u, static_cast<unsigned int>(LockMask), num, LockMask | num}) {
      variants_[count_++] = mask | lock;
      XGrabKey(display, *code, mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    const int error = SyncError(display);
    if (gone_.load()) return kErrHotkeyDisplay;
    if (error != Success) {
      Ungrab(display, *code);
      if (error == BadAccess) return kErrHotkeyTaken;
      return base::Error::New("сочетание не регистрируется: ошибка X11 " + std::to_string(error));
    }
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    detectable_ = detectable == True;
    return {};
  }

  void Ungrab(Display* display, KeyCode code) {
    const Window root = DefaultRootWindow(display);
    for (int i = 0; i < count_; ++i) XUngrabKey(display, code, variants_[i], root);
    count_ = 0;
    SyncError(display);
  }

  void Serve(Display* display, KeyCode code) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_, POLLIN, 0}};
    bool down = false;
    while (!gone_.load()) {
      while (!gone_.load() && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        if ((ev.type != KeyPress && ev.type != KeyRelease) || ev.xkey.keycode != code) continue;
        if (ev.type == KeyPress) {
          if (!down) {
            down = true;
            events_.press();
          }
          continue;
        }
        if (!detectable_ && Repeats(display, ev)) continue;
        if (down) {
          down = false;
          events_.release();
        }
      }
      if (gone_.load()) return;
      fds[0].revents = fds[1].revents = 0;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) {
        Ungrab(display, code);
        return;
      }
    }
  }

  // Without detectable autorepeat a held key sends a release and a press
  // with the same time; the pair is dropped.
  static bool Repeats(Display* display, const XEvent& release) {
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.xkey.keycode ||
        next.xkey.time != release.xkey.time)
      return false;
    XNextEvent(display, &next);
    return true;
  }

  void Close(Display* display) {
    ForgetErrors(display);
    XCloseDisplay(display);  // after a broken connection it only frees
  }

  const uint32_t mods_;
  const uint32_t key_;
  const HotkeyEvents events_;
  const int wake_;
  std::thread thread_;
  std::atomic<bool> gone_{false};
  // The grab's thread alone uses these.
  unsigned int variants_[4] = {};
  int count_ = 0;
  bool detectable_ = false;
};

}  // namespace

base::Error SystemGrab(uint32_t mods, uint32_t key, HotkeyEvents events,
                       std::unique_ptr<HotkeyGrab>* out) {
  auto grab = std::make_unique<XGrab>(mods, key, std::move(events));
  if (base::Error err = grab->Start()) return err;
  *out = std::move(grab);
  return {};
}

}  // namespace win
