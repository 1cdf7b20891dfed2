// Opening a file or folder the way the desktop would (its file manager or the
// program registered for the file type).
//
//   if (auto err = win::ShellOpen(records_dir)) reply(err);
//
// Linux: "xdg-open" looked up on PATH and started with posix_spawnp, the path
// as its only argument (no shell, nothing interpreted); a detached reaper
// waits for it so no zombie is left. Windows: "explorer.exe" started with
// CreateProcessW, the path quoted as one argument (WindowsCommandLine).
// Neither waits for the file to open.
//
// Thread-safe. Paths are UTF-8.
#ifndef SLOGAR_WIN_SHELL_H_
#define SLOGAR_WIN_SHELL_H_

#include <string>

#include "base/error.h"

namespace win {

inline const base::Error kErrEmptyPath = base::Error::New("пустой путь");

// Starts the opener and returns; an empty path is kErrEmptyPath, a failed
// start "не удалось запустить xdg-open: <reason>". A relative path that
// begins with "-" is passed as "./-…", so it cannot read as an option.
base::Error ShellOpen(const std::string& path);

}  // namespace win

#endif  // SLOGAR_WIN_SHELL_H_
