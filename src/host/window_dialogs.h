// The secondary windows ("dialogs"): one per kind, made on first opening and
// kept for the run. Opening again loads the page afresh in the same window
// and brings it forward; closing only hides it. A dialog opens where it was
// last left (the "windows" map of the settings), else centred over the main
// window, its size enlarged with the zoom (at most 1.3 times).
//
// Without windows (no display, the test harness) a dialog's page is
// announced like the main page's, under the dialog's kind.
//
//   host::Dialogs dialogs({.bridge = &bridge, .ui = &ui, .places = &places, ...});
//   auto view = dialogs.Open("view", "Вид", "settings.html?page=view", {600, 460}, nullptr);
//
// Every view gets a "close" method (reply, then the window hides) and is
// entered into the window host's views, for progress and the look. UI
// thread.
#ifndef SLOGAR_HOST_WINDOW_DIALOGS_H_
#define SLOGAR_HOST_WINDOW_DIALOGS_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/page_bridge.h"
#include "host/window_external_view.h"
#include "host/window_web_window.h"
#include "host/window_webui.h"
#include "win/placement.h"

namespace host {

// A view shown in one of the program's own windows.
class WindowView : public ViewBackend {
 public:
  explicit WindowView(WebWindow* window) : window_(window) {}
  void Navigate(const std::string& url) override { window_->Navigate(url); }

 private:
  WebWindow* const window_;
};

struct DialogsDeps {
  Bridge* bridge = nullptr;           // required
  WebUI* ui = nullptr;                // required: the zoom, the views' registry, the loop
  win::PlaceStore* places = nullptr;  // required: the remembered placements
  // Makes a dialog's window; null: there are no windows, pages are announced.
  std::function<std::unique_ptr<WebWindow>(const WebWindow::Options&)> new_window;
  // What every dialog window shares with the main one: base, data folder,
  // icon, devtools, owner.
  WebWindow::Options shared;
  std::function<win::Monitors()> monitors;  // required
  // The main window as centring sees it; nullopt: none.
  std::function<std::optional<win::MainWindow>()> main;
  win::FrameFn frame;  // the toolkit's outer size of a client
  Announce announce;   // windowless
};

class Dialogs {
 public:
  explicit Dialogs(DialogsDeps deps) : d_(std::move(deps)) {}
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // Shows the dialog of `kind` with `page`, `logical` being its client size
  // at 96 DPI and zoom 1. `on_close` (may be null) runs after each close;
  // the one of the first opening stays. Null when its window could not be
  // made.
  std::shared_ptr<View> Open(const std::string& kind, const std::string& title,
                             const std::string& page, win::Size logical,
                             std::function<void()> on_close);
  // The look reaches the windows: title bars and the pages' zoom.
  void SetDark(bool dark);
  void SetZoom(double zoom);
  // Hides the dialog of `kind` as a close by the user does (its placement
  // is kept first).
  void Close(const std::string& kind);

 private:
  struct Dialog {
    std::unique_ptr<WebWindow> window;  // null when announced
    std::shared_ptr<View> view;
    std::function<void()> on_close;
    bool shown = false;    // announced dialogs: opened and not closed since
    bool was_max = false;  // the window's last known maximised state
  };
  win::Rect Centered(win::Size size);
  bool Shown(const std::string& kind);
  void Track(const std::string& kind, win::PlaceEvent event);
  void Closed(const std::string& kind);  // the user closed it

  DialogsDeps d_;
  std::map<std::string, Dialog> dialogs_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_DIALOGS_H_
