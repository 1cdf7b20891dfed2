/*
 * Decides where windows go and when their position is stored, using only the monitors and window
 * states passed in. For remembered places, TrackPlace picks the events worth saving, SavePlace
 * writes real changes, and RestorePlace rejects rectangles that OnScreen finds unusable. Dialogs
 * take the other path through CenterOverMain, which sizes, centres, rescales and finally clamps
 * them.
 */
#include "win/placement.h"

#include <algorithm>
#include <limits>

namespace win {
namespace {

// Squared distance from the point to the rectangle (0 inside).
int64_t Distance2(const Rect& r, int32_t x, int32_t y) {
  // right is exclusive, hence the - 1: for a monitor spanning 0 to 1920, x = 1919 gives 0 and x =
  // 1920 gives 1.
  int64_t dx = std::max<int64_t>({int64_t{r.left} - x, 0, int64_t{x} - (r.right - 1)});
  int64_t dy = std::max<int64_t>({int64_t{r.top} - y, 0, int64_t{y} - (r.bottom - 1)});
  return dx * dx + dy * dy;
}

// Scales the logical client size before adding the frame: 600 × 560 at 144 DPI becomes a client of
// 900 × 840.
Size OuterAt(Size logical, int dpi, const FrameFn& frame) {
  return frame(logical.w * dpi / kBaseDpi, logical.h * dpi / kBaseDpi, dpi);
}

// The top-left corner that centres `size` in `area`.
Rect CenteredIn(const Rect& area, Size size) {
  int32_t x = area.left + (area.width() - size.w) / 2;
  int32_t y = area.top + (area.height() - size.h) / 2;
  return {x, y, x + size.w, y + size.h};
}

}  // namespace

const Monitor& NearestMonitor(const Monitors& mons, int32_t x, int32_t y) {
  const Monitor* best = &mons.front();
  int64_t best_d = std::numeric_limits<int64_t>::max();
  for (const Monitor& m : mons) {
    int64_t d = Distance2(m.rect, x, y);
    if (d < best_d) {
      best = &m;
      best_d = d;
    }
  }
  return *best;
}

bool OnScreen(const Monitors& mons, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w < 100 || h < 80) return false;
  // Summed in 64 bits because a stored position near the int32_t limit would overflow.
  int64_t right = int64_t{x} + w, bottom = int64_t{y} + h;
  return std::any_of(mons.begin(), mons.end(), [&](const Monitor& m) {
    return x < m.rect.right && right > m.rect.left && y < m.rect.bottom && bottom > m.rect.top;
  });
}

bool IsMaximized(ShowState show, bool restores_maximized) {
  return show == ShowState::kMaximized || (show == ShowState::kMinimized && restores_maximized);
}

std::optional<Place> PlaceFrom(const Rect& normal, ShowState show, bool restores_maximized) {
  if (normal.left >= normal.right || normal.top >= normal.bottom) return std::nullopt;
  return Place{normal.left, normal.top, normal.width(), normal.height(),
               IsMaximized(show, restores_maximized)};
}

bool SavePlace(const std::string& kind, const std::optional<Place>& now, PlaceStore& store) {
  if (!now) return false;
  // An empty Load result differs from any Place, so the first placement of a kind is written.
  if (store.Load(kind) == now) return false;
  store.Save(kind, *now);
  return true;
}

Restored RestorePlace(const std::string& kind, PlaceStore& store, const Monitors& mons) {
  std::optional<Place> saved = store.Load(kind);
  if (!saved) return {};
  Restored r;
  // Kept even when the rectangle is rejected, so a window whose monitor is gone can still open
  // maximised.
  r.max = saved->max;
  r.restored = OnScreen(mons, saved->x, saved->y, saved->w, saved->h);
  if (r.restored) r.place = *saved;
  return r;
}

bool TrackPlace(PlaceEvent event, bool visible, bool* was_max) {
  switch (event) {
    case PlaceEvent::kMaximized:
    case PlaceEvent::kRestored: {
      bool max = event == PlaceEvent::kMaximized;
      // Repeated events for an unchanged state ask for no save; the caller must keep *was_max
      // between calls.
      if (max == *was_max) return false;
      *was_max = max;
      return true;
    }
    case PlaceEvent::kClose:
      return visible;
    case PlaceEvent::kMoveEnded:
      return true;
    case PlaceEvent::kOther:
      break;
  }
  return false;
}

double Zoom(int zoom_setting) {
  if (zoom_setting < 50 || zoom_setting > 300) return 1.0;
  return zoom_setting / 100.0;
}

Size EnlargeForZoom(Size logical, double zoom) {
  double f = std::min(zoom, 1.3);
  if (f <= 1) return logical;
  return {static_cast<int32_t>(logical.w * f), static_cast<int32_t>(logical.h * f)};
}

Rect CenterOverMain(const Monitors& mons, const MainWindow* main, int system_dpi, Size logical,
                    const FrameFn& frame) {
  // A hidden main window still supplies the DPI, though its rectangle is not used for centring.
  int dpi = main != nullptr ? main->dpi : system_dpi;
  Size outer = OuterAt(logical, dpi, frame);
  Rect r = main != nullptr && main->shown ? CenteredIn(main->rect, outer)
                                          : CenteredIn(mons.front().work, outer);
  int32_t cx = r.left + outer.w / 2, cy = r.top + outer.h / 2;
  int dpi2 = NearestMonitor(mons, cx, cy).dpi;
  if (dpi2 != dpi) {  // the centre stays where it was
    Size outer2 = OuterAt(logical, dpi2, frame);
    // Half the growth goes to each side: if the outer width rises from 316 to 474, left moves back
    // by 79.
    r.left -= (outer2.w - outer.w) / 2;
    r.top -= (outer2.h - outer.h) / 2;
    outer = outer2;
  }
  const Rect& work = NearestMonitor(mons, r.left, r.top).work;
  // Right and bottom are clamped before left and top, so a window larger than the work area keeps
  // its top-left corner visible and overhangs at the far edges.
  if (r.left + outer.w > work.right) r.left = work.right - outer.w;
  if (r.left < work.left) r.left = work.left;
  if (r.top + outer.h > work.bottom) r.top = work.bottom - outer.h;
  if (r.top < work.top) r.top = work.top;
  return {r.left, r.top, r.left + outer.w, r.top + outer.h};
}

Rect DefaultMainRect(const Monitors& mons, int system_dpi, const FrameFn& frame) {
  return CenteredIn(mons.front().work, OuterAt({560, 700}, system_dpi, frame));
}

CloseAction MainCloseAction(bool quitting, bool tray_setting, bool tray_icon_exists) {
  if (quitting) return CloseAction::kDestroy;
  // Without an icon there would be nothing to bring the hidden window back from, so closing quits
  // instead.
  if (tray_setting && tray_icon_exists) return CloseAction::kHide;
  return CloseAction::kQuit;
}

}  // namespace win
