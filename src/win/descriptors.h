// The process's limit on open descriptors (files and sockets).
//
// Desktops start programs with a low soft limit (1,024 on most Linux
// systems) under a much higher hard one. The page server holds a socket per
// page and per connection of any local program, so the working process
// raises its soft limit to the hard one at start.
//
//   win::RaiseDescriptorLimit();  // once, at start
//
// Thread-safe.
#ifndef SLOGAR_WIN_DESCRIPTORS_H_
#define SLOGAR_WIN_DESCRIPTORS_H_

namespace win {

// Raises the soft limit to the hard limit; nothing where there is none.
void RaiseDescriptorLimit();

}  // namespace win

#endif  // SLOGAR_WIN_DESCRIPTORS_H_
