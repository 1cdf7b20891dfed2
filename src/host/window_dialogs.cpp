/*
 * Keeps one entry per dialog kind, with a real window or only an announced page. The first Open()
 * builds the window, view and callbacks and stores them; later calls navigate the stored view
 * again. Closing from the page or the program goes through Close(), while the window's own close
 * event enters at Closed(), and both save the placement and run the caller's callback. Code that
 * may run later checks alive_ before using the object.
 */
#include "host/window_dialogs.h"

#include <utility>

namespace host {

std::shared_ptr<View> Dialogs::Open(const std::string& kind, const std::string& title,
                                    const std::string& page, win::Size logical,
                                    std::function<void()> on_close) {
  const core::Config cfg = d_.ui->deps().app->config().Snapshot();
  const double zoom = win::Zoom(static_cast<int>(cfg.zoom));
  const win::Size size = win::EnlargeForZoom(logical, zoom);
  if (auto it = dialogs_.find(kind); it != dialogs_.end()) {
    Dialog& dlg = it->second;
    dlg.view->Navigate(page);
    dlg.shown = true;
    if (dlg.window) {
      // Without a saved place the window is centred again, since the main window may have moved;
      // otherwise it stays where it was hidden.
      if (!d_.places->Load(kind)) dlg.window->MoveTo(Centered(size));
      dlg.window->Show();
    }
    return dlg.view;
  }

  Dialog dlg;
  dlg.on_close = std::move(on_close);
  std::unique_ptr<ViewBackend> backend;
  if (d_.new_window) {
    WebWindow::Options o = d_.shared;
    o.title = title;
    const win::Restored restored = win::RestorePlace(kind, *d_.places, d_.monitors());
    if (restored.restored) o.place = restored.place;
    dlg.was_max = restored.restored && restored.max;
    // Set even when a place was restored; o.place carries that one separately.
    o.first = Centered(size);
    o.min_client = win::kDialogMinClient;
    o.zoom = zoom;
    o.on_close = [this, kind] { Closed(kind); };
    o.on_place = [this, kind](win::PlaceEvent e) { Track(kind, e); };
    dlg.window = d_.new_window(o);
    // Nothing has been stored yet, so the next Open() of this kind tries again.
    if (!dlg.window) return nullptr;
    // The view borrows the window. Moving dlg into the map moves only the owning pointer, so this
    // address stays valid.
    backend = std::make_unique<WindowView>(dlg.window.get());
  } else {
    backend = std::make_unique<ExternalView>(kind, d_.announce);
  }
  dlg.view = d_.bridge->NewView(kind, std::move(backend));
  dlg.shown = true;
  // The close is posted so that the page's call is answered and finished before its window is
  // hidden.
  auto later = PostWhileAlive(d_.ui->deps().loop, alive_);
  dlg.view->handlers()["close"] = [this, kind, later](const Params&, const Reply& reply) {
    reply();
    later([this, kind] { Close(kind); });
  };
  // Stored before AddView(), whose callback looks the kind up in dialogs_ through Shown().
  Dialog& stored = dialogs_[kind] = std::move(dlg);
  d_.ui->AddView(stored.view, [this, kind, alive = std::weak_ptr<int>(alive_)] {
    return !alive.expired() && Shown(kind);
  });
  stored.view->Navigate(page);
  if (stored.window) stored.window->Show();
  return stored.view;
}

void Dialogs::SetDark(bool dark) {
  for (auto& [kind, dlg] : dialogs_)
    if (dlg.window) dlg.window->SetDark(dark);
}

void Dialogs::SetZoom(double zoom) {
  for (auto& [kind, dlg] : dialogs_)
    if (dlg.window) dlg.window->SetZoom(zoom);
}

void Dialogs::Close(const std::string& kind) {
  auto it = dialogs_.find(kind);
  if (it == dialogs_.end()) return;
  // Must come before Hide(): Track() passes the window's visibility to TrackPlace(), and the
  // placement is to be taken while it is still on screen.
  Closed(kind);
  if (it->second.window) it->second.window->Hide();
}

void Dialogs::Closed(const std::string& kind) {
  auto it = dialogs_.find(kind);
  if (it == dialogs_.end()) return;
  Track(kind, win::PlaceEvent::kClose);
  it->second.shown = false;
  if (it->second.on_close) it->second.on_close();
}

bool Dialogs::Shown(const std::string& kind) {
  auto it = dialogs_.find(kind);
  if (it == dialogs_.end()) return false;
  // A window is asked directly, because it can be hidden without passing through Closed(); the
  // flag serves announced pages.
  return it->second.window ? it->second.window->Visible() : it->second.shown;
}

win::Rect Dialogs::Centered(win::Size size) {
  const std::optional<win::MainWindow> main = d_.main ? d_.main() : std::nullopt;
  return win::CenterOverMain(d_.monitors(), main ? &*main : nullptr, win::kBaseDpi, size, d_.frame);
}

// Placements are saved as they change, like the main window's.
void Dialogs::Track(const std::string& kind, win::PlaceEvent event) {
  auto it = dialogs_.find(kind);
  // Announced dialogs have no placement to keep.
  if (it == dialogs_.end() || !it->second.window) return;
  Dialog& dlg = it->second;
  if (win::TrackPlace(event, dlg.window->Visible(), &dlg.was_max))
    win::SavePlace(kind, dlg.window->Placement(), *d_.places);
}

}  // namespace host
