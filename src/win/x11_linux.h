// X displays of the X11 backends (keyboard, clipboard owner, windows, hotkeys).
//
// Each backend opens a Display of its own and uses it from one thread at a
// time. Xlib's default handlers end the process on the first protocol error
// (a window that closed a moment ago) or when the server goes away; ours
// record the error instead and mark the display dead, and leave the other
// displays of the process (GTK's) to the handler that was there before.
#ifndef SLOGAR_WIN_X11_LINUX_H_
#define SLOGAR_WIN_X11_LINUX_H_

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace win::x11 {

struct DisplayState {
  int last_error = 0;  // the last protocol error's code; 0 none
  bool dead = false;   // the connection to the server is gone
};

inline std::mutex& StateMu() {
  static std::mutex mu;
  return mu;
}
inline std::map<Display*, DisplayState>& States() {
  static std::map<Display*, DisplayState> states;
  return states;
}
inline XErrorHandler& PreviousHandler() {
  static XErrorHandler previous = nullptr;
  return previous;
}
inline XIOErrorHandler& PreviousIoHandler() {
  static XIOErrorHandler previous = nullptr;
  return previous;
}

inline int OnError(Display* dpy, XErrorEvent* e) {
  {
    std::lock_guard<std::mutex> lock(StateMu());
    auto it = States().find(dpy);
    if (it != States().end()) {
      it->second.last_error = e->error_code;
      return 0;
    }
  }
  XErrorHandler previous = PreviousHandler();
  return previous != nullptr ? previous(dpy, e) : 0;
}

// The lost connection of one of ours is marked (OnIoExit, which Xlib calls
// next, lets the process go on); the default handler would end the process.
inline int OnIoError(Display* dpy) {
  bool ours;
  {
    std::lock_guard<std::mutex> lock(StateMu());
    auto it = States().find(dpy);
    ours = it != States().end();
    if (ours) it->second.dead = true;
  }
  XIOErrorHandler previous = PreviousIoHandler();
  return ours || previous == nullptr ? 0 : previous(dpy);
}

inline void OnIoExit(Display* dpy, void*) {
  std::lock_guard<std::mutex> lock(StateMu());
  States()[dpy].dead = true;
}

// A display of our own on DISPLAY, or nullptr.
inline Display* Open() {
  static std::once_flag once;
  std::call_once(once, [] {
    PreviousHandler() = XSetErrorHandler(OnError);
    PreviousIoHandler() = XSetIOErrorHandler(OnIoError);
  });
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  XSetIOErrorExitHandler(dpy, OnIoExit, nullptr);
  std::lock_guard<std::mutex> lock(StateMu());
  States()[dpy] = DisplayState{};
  return dpy;
}

inline void Close(Display* dpy) {
  if (dpy == nullptr) return;
  bool dead;
  {
    std::lock_guard<std::mutex> lock(StateMu());
    dead = States()[dpy].dead;
  }
  if (!dead) XCloseDisplay(dpy);
  std::lock_guard<std::mutex> lock(StateMu());
  States().erase(dpy);
}

inline bool Dead(Display* dpy) {
  std::lock_guard<std::mutex> lock(StateMu());
  return States()[dpy].dead;
}

// The last protocol error on `dpy` since the previous call (after XSync).
inline int TakeError(Display* dpy) {
  XSync(dpy, False);
  std::lock_guard<std::mutex> lock(StateMu());
  int e = States()[dpy].last_error;
  States()[dpy].last_error = 0;
  return e;
}

// The client that created the resource `id`: ids of one client share the
// bits above the server's resource mask (the connection's resource_mask,
// which Xlib.h's public view of the display calls private4).
inline uint64_t ClientOf(Display* dpy, XID id) {
  return id & ~static_cast<uint64_t>(reinterpret_cast<_XPrivDisplay>(dpy)->private4);
}

inline Atom Intern(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The X11 key of a Windows virtual-key code: letters, digits, F1-F12 and the
// keys hotkeys may use (space, Esc, the editing and lock keys, the grave
// accent); NoSymbol for others.
inline KeySym VirtualKeySym(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 112 && vk <= 123) return XK_F1 + (vk - 112);
  switch (vk) {
    case 32:
      return XK_space;
    case 27:
      return XK_Escape;
    case 45:
      return XK_Insert;
    case 36:
      return XK_Home;
    case 35:
      return XK_End;
    case 33:
      return XK_Prior;
    case 34:
      return XK_Next;
    case 46:
      return XK_Delete;
    case 145:
      return XK_Scroll_Lock;
    case 19:
      return XK_Pause;
    case 192:
      return XK_grave;
    default:
      return NoSymbol;
  }
}

}  // namespace win::x11

#endif  // SLOGAR_WIN_X11_LINUX_H_
