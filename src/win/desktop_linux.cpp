/*
 * Rechecks the environment on each call but starts the toolkit once, keeping that first result in
 * a static.
 */
#include <gtk/gtk.h>

#include "win/desktop.h"
#include "win/system.h"

namespace win {

bool HasDesktop() {
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return false;
  if (GetEnv("SLOGAR_HEADLESS").value_or("") == "1") return false;
  static const bool started = gtk_init_check(nullptr, nullptr);
  return started;
}

}  // namespace win
