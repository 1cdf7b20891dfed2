// Whether this process can show windows.
//
// HasDesktop() is true when DISPLAY or WAYLAND_DISPLAY is set, SLOGAR_HEADLESS
// is not "1", and the toolkit starts (gtk_init_check, tried once per process
// on the calling thread, which becomes the toolkit's thread: call it first on
// the UI thread). Windows: true unless SLOGAR_HEADLESS is "1".
//
//   if (!win::HasDesktop()) print the address for a browser instead;
#ifndef SLOGAR_WIN_DESKTOP_H_
#define SLOGAR_WIN_DESKTOP_H_

namespace win {

bool HasDesktop();

}  // namespace win

#endif  // SLOGAR_WIN_DESKTOP_H_
