#include <gtk/gtk.h>

#include "win/placement.h"

namespace win {
namespace {

Rect FromGdk(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

Monitor FromGdkMonitor(GdkMonitor* m) {
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  // GDK sizes and positions are in application pixels, which the scale
  // factor already maps to device pixels: every monitor counts as 96 DPI.
  return {FromGdk(geometry), FromGdk(work), kBaseDpi};
}

}  // namespace

Monitors CurrentMonitors() {
  Monitors mons;
  GdkDisplay* display = gdk_display_get_default();  // none before gtk_init or without a display
  if (display != nullptr) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary != nullptr) mons.push_back(FromGdkMonitor(primary));
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != nullptr && m != primary) mons.push_back(FromGdkMonitor(m));
    }
  }
  if (mons.empty()) {
    Rect screen{0, 0, 1920, 1080};
    mons.push_back({screen, screen, kBaseDpi});
  }
  return mons;
}

}  // namespace win
