// The windows of the X desktop through the window manager's EWMH hints:
// _NET_ACTIVE_WINDOW on the root window (read, followed by PropertyNotify,
// and sent as a request to bring a window forward), _NET_WM_NAME or WM_NAME,
// WM_CLASS, _NET_WM_PID and _NET_WM_WINDOW_TYPE. Each use of the display
// takes the object's lock; following runs on a thread with a display of its
// own.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "win/foreground.h"
#include "win/x11_linux.h"

namespace win {
namespace {

// A property's items; empty when it is missing or the window is gone.
template <typename T>
std::vector<T> Property(Display* dpy, ::Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<T> out;
  if (XGetWindowProperty(dpy, w, name, 0, 1024, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data != nullptr) {
    if (actual == type) {
      if (format == 8) {
        out.assign(reinterpret_cast<const T*>(data),
                   reinterpret_cast<const T*>(data) + n / sizeof(T));
      } else if (format == 32) {
        // 32-bit items arrive as longs.
        for (unsigned long i = 0; i < n; ++i)
          out.push_back(static_cast<T>(reinterpret_cast<long*>(data)[i]));
      }
    }
    XFree(data);
  }
  return out;
}

::Window ActiveOf(Display* dpy, Atom active) {
  std::vector<uint64_t> w = Property<uint64_t>(dpy, DefaultRootWindow(dpy), active, XA_WINDOW);
  return w.empty() ? 0 : static_cast<::Window>(w[0]);
}

class XDesktopWindows : public DesktopWindows {
 public:
  explicit XDesktopWindows(Display* dpy) : dpy_(dpy) {
    active_ = x11::Intern(dpy, "_NET_ACTIVE_WINDOW");
    name_ = x11::Intern(dpy, "_NET_WM_NAME");
    utf8_ = x11::Intern(dpy, "UTF8_STRING");
    pid_ = x11::Intern(dpy, "_NET_WM_PID");
    type_ = x11::Intern(dpy, "_NET_WM_WINDOW_TYPE");
    desktop_ = x11::Intern(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP");
    dock_ = x11::Intern(dpy, "_NET_WM_WINDOW_TYPE_DOCK");
  }

  ~XDesktopWindows() override {
    if (follower_.joinable()) {
      uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
      follower_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    x11::Close(dpy_);
  }

  Window Active() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (x11::Dead(dpy_)) return 0;
    return ActiveOf(dpy_, active_);
  }

  WindowFacts Facts(Window w) override {
    std::lock_guard<std::mutex> lock(mu_);
    WindowFacts f;
    if (w == 0 || x11::Dead(dpy_)) return f;
    x11::TakeError(dpy_);
    const ::Window xw = static_cast<::Window>(w);
    std::vector<char> title = Property<char>(dpy_, xw, name_, utf8_);
    if (title.empty()) title = Property<char>(dpy_, xw, XA_WM_NAME, XA_STRING);
    f.title = TitleText(std::string_view(title.data(), title.size()));
    XClassHint hint{};
    if (XGetClassHint(dpy_, xw, &hint) != 0) {
      if (hint.res_class != nullptr) f.class_name = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    std::vector<uint64_t> pid = Property<uint64_t>(dpy_, xw, pid_, XA_CARDINAL);
    if (!pid.empty()) f.pid = static_cast<int64_t>(pid[0]);
    for (uint64_t t : Property<uint64_t>(dpy_, xw, type_, XA_ATOM)) {
      if (t == desktop_ || t == dock_) f.shell = true;
    }
    f.client = x11::ClientOf(dpy_, xw);
    if (x11::TakeError(dpy_) != 0) return {};  // the window is gone
    return f;
  }

  void Raise(Window w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (x11::Dead(dpy_)) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<::Window>(w);
    e.xclient.message_type = active_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: window managers honour it
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy_);
  }

  std::optional<Caret> CaretPos() override;

  void Follow(std::function<void(Window)> changed) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (follower_.joinable()) return;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) return;
    follower_ = std::thread([this, changed = std::move(changed)] { FollowLoop(changed); });
  }

 private:
  void FollowLoop(const std::function<void(Window)>& changed) {
    Display* dpy = x11::Open();
    if (dpy == nullptr) return;
    const ::Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, PropertyChangeMask);
    XFlush(dpy);
    ::Window last = ActiveOf(dpy, active_);
    for (;;) {
      while (!x11::Dead(dpy) && XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != PropertyNotify || e.xproperty.atom != active_) continue;
        ::Window now = ActiveOf(dpy, active_);
        if (now != last && now != 0) changed(now);
        last = now;
      }
      if (x11::Dead(dpy)) break;
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
    }
    x11::Close(dpy);
  }

  std::mutex mu_;
  Display* dpy_;
  Atom active_, name_, utf8_, pid_, type_, desktop_, dock_;
  int stop_fd_ = -1;
  std::thread follower_;
};

}  // namespace

std::unique_ptr<DesktopWindows> NewDesktopWindows(base::Error* err) {
  Display* dpy = x11::Open();
  if (dpy == nullptr) {
    *err = kErrNoWindows;
    return nullptr;
  }
  return std::make_unique<XDesktopWindows>(dpy);
}

bool OwnWindow(const WindowFacts& f) {
  return f.pid != 0 && f.pid == static_cast<int64_t>(getpid());
}

std::optional<Caret> XDesktopWindows::CaretPos() { return std::nullopt; }

}  // namespace win
