// The windows of the X desktop through the window manager's EWMH hints:
// _NET_ACTIVE_WINDOW on the root window (read, followed by PropertyNotify,
// and sent as a request to bring a window forward), _NET_WM_NAME or WM_NAME,
// WM_CLASS, _NET_WM_PID and _NET_WM_WINDOW_TYPE. Each use of the display
// takes the object's lock; following runs on a thread with a display of its
// own. The caret comes from AT-SPI, and only when the desktop's
// accessibility is already on (org.a11y.Status.IsEnabled, asked without
// starting the accessibility bus): asking never turns it on for others.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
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

namespace {

constexpr std::chrono::milliseconds kCaretTime{100};
// At most this many accessible objects are looked at for the focus.
constexpr int kCaretNodes = 4000;

bool AccessibilityOn() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kCaretTime.count()), nullptr, nullptr);
  g_object_unref(bus);
  if (answer == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool on = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(answer);
  return on;
}

// The caret of the focused text object of process `pid`.
std::optional<Caret> AtspiCaret(int64_t pid) {
  static std::mutex mu;  // libatspi is not thread-safe
  std::lock_guard<std::mutex> lock(mu);
  static const bool ready = [] {
    if (atspi_init() > 1) return false;
    atspi_set_timeout(static_cast<int>(kCaretTime.count()), static_cast<int>(kCaretTime.count()));
    return true;
  }();
  if (!ready) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kCaretTime;
  std::deque<AtspiAccessible*> queue;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return std::nullopt;
  for (int i = 0, n = atspi_accessible_get_child_count(desktop, nullptr); i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<int64_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      queue.push_back(app);
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  std::optional<Caret> found;
  for (int seen = 0; !queue.empty() && !found && seen < kCaretNodes; ++seen) {
    if (std::chrono::steady_clock::now() > deadline) break;
    AtspiAccessible* node = queue.front();
    queue.pop_front();
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states != nullptr) g_object_unref(states);
    if (focused) {
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        const int offset = atspi_text_get_caret_offset(text, nullptr);
        AtspiRect* r = offset >= 0 ? atspi_text_get_character_extents(
                                         text, offset, ATSPI_COORD_TYPE_SCREEN, nullptr)
                                   : nullptr;
        if (r != nullptr && r->height > 0) found = Caret{r->x, r->y + r->height, r->height};
        if (r != nullptr) g_free(r);
        g_object_unref(text);
      }
    } else {
      for (int i = 0, n = atspi_accessible_get_child_count(node, nullptr); i < n; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
          queue.push_back(child);
      }
    }
    g_object_unref(node);
  }
  for (AtspiAccessible* left : queue) g_object_unref(left);
  return found;
}

}  // namespace

std::optional<Caret> XDesktopWindows::CaretPos() {
  Window w = Active();
  const int64_t pid = w != 0 ? Facts(w).pid : 0;
  if (pid == 0 || !AccessibilityOn()) return std::nullopt;
  return AtspiCaret(pid);
}

}  // namespace win
