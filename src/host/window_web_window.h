// A top-level window that shows one page of the page server.
//
// Linux: a GTK window holding a WebKitGTK view whose data lives in
// <data>/webview. Navigation stays inside the server's base address (any
// other address is refused), new windows are never opened, the page's own
// context menu replaces the browser's, and the developer tools exist only
// when asked for. The page reaches the host through the bridge script the
// page server puts into every page. The minimum size goes to the window
// manager as a geometry hint; the icon is rendered from its SVG; the dark
// look is GTK's gtk-application-prefer-dark-theme, which the window manager
// sees as the window's _GTK_THEME_VARIANT. A move or resize counts as come
// to rest once no configure event has followed for half a second (X has no
// end-of-move notice).
// Windows: a WebView2 control in a "SlogarMain" window, with the same
// refusals (navigation outside the base, new windows, dropped files); the
// window shows itself on WM_APP+3 from a second instance. Without the
// WebView2 runtime New gives nothing.
//
//   if (!host::InitDisplay()) return RunHeadless();
//   auto win = host::WebWindow::New({.base = server->base(), .data_dir = dir + "/webview",
//                                    .on_close = [&] { loop.Quit(); }});
//   win->Navigate(url);
//   win->Show();
//
// Every call runs on the UI thread (the GLib main loop).
#ifndef SLOGAR_HOST_WINDOW_WEB_WINDOW_H_
#define SLOGAR_HOST_WINDOW_WEB_WINDOW_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "win/filedialog.h"
#include "win/placement.h"

namespace host {

// Opens the display for GTK; false when there is none (no DISPLAY or
// WAYLAND_DISPLAY, or it cannot be opened). Call once, on the UI thread.
bool InitDisplay();

// Whether `uri` lies inside `base` ("http://127.0.0.1:<port>/"): the same
// scheme, host and port, and a path below it.
bool InsideBase(const std::string& uri, const std::string& base);

class WebWindow {
 public:
  struct Options {
    std::string title = "Слогарь";
    std::string base;      // addresses outside it are refused
    std::string data_dir;  // the view's storage
    // Where the window opens: a remembered placement, else `first`.
    std::optional<win::Place> place;
    win::Rect first{0, 0, 560, 700};
    win::Size min_client{0, 0};  // the user cannot make it smaller
    double zoom = 1.0;           // the page's zoom factor
    std::string_view icon_svg;   // the window's icon; empty: none
    bool devtools = false;
    // The user closed the window; it stays open until the caller hides or
    // destroys it.
    std::function<void()> on_close;
    // What placement memory listens to (win::TrackPlace): the window became
    // maximised or normal, or a move or resize came to rest.
    std::function<void(win::PlaceEvent)> on_place;
  };

  // Nothing when this system has no web view to show (Windows without the
  // WebView2 runtime): the caller leaves the page to a browser.
  static std::unique_ptr<WebWindow> New(const Options& options);
  virtual ~WebWindow() = default;

  virtual void Navigate(const std::string& url) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetKeepAbove(bool on) = 0;
  // A dark title bar and frame (the toolkit's dark variant) or the light
  // ones.
  virtual void SetDark(bool dark) = 0;
  // The window's normal (not maximised) rectangle as last seen, and whether
  // it is maximised; none before it was first shown.
  virtual std::optional<win::Place> Placement() = 0;
  // The toolkit's window (the owner of the file dialogs).
  virtual win::NativeWindow Native() = 0;
  // The window is the active one (it has the keyboard).
  virtual bool Active() = 0;
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_WEB_WINDOW_H_
