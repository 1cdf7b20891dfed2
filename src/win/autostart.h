// The per-user autostart entry: start this program (in the notification
// area) when the user logs in.
//
//   if (auto err = win::SetAutostart("Slogar", win::ExePath(), "--tray", on))
//     status("Автозапуск: " + err.text());
//   bool on = win::AutostartEnabled("Slogar", win::ExePath());
//
// The entry counts as this program's when its command, unquoted and
// lower-cased, contains the lower-cased executable path. Switching it off
// removes only such an entry; with none there, nothing changes.
//
// Linux: the file "$XDG_CONFIG_HOME/autostart/<name>.desktop" (an absolute
// XDG_CONFIG_HOME, else "$HOME/.config"), written through a temporary file
// and a rename with mode 0644. Its Exec key holds the quoted executable and
// the arguments by the Desktop Entry rules (DesktopExec); an entry the user
// switched off in the desktop's settings (Hidden=true,
// X-GNOME-Autostart-enabled=false) does not count as on.
// Windows: the value <name> under the key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, the quoted executable
// and the arguments.
//
// Thread-compatible: call from one thread at a time (the UI thread). Texts and
// paths are UTF-8.
#ifndef SLOGAR_WIN_AUTOSTART_H_
#define SLOGAR_WIN_AUTOSTART_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace win {

// Whether the entry `name` exists, is on and starts `exe`. Failures give false.
bool AutostartEnabled(const std::string& name, const std::string& exe);

// Writes the entry (`exe` quoted, then a blank and `args`, which are written
// as they stand: plain words such as "--tray") or, when `on` is false,
// removes it if it is this program's.
base::Error SetAutostart(const std::string& name, const std::string& exe, const std::string& args,
                         bool on);

// The Exec value of a desktop entry for `exe` and `args`, before the key-file
// string escaping: the executable in double quotes with `"`, backquote, `$`
// and `\` escaped by a backslash, then a blank and `args`; every `%` doubled.
std::string DesktopExec(const std::string& exe, const std::string& args);

// Splits an Exec value (after the key-file string unescaping) into its
// arguments by the same rules: blanks separate, double quotes group, `\`
// escapes inside quotes, `%%` is `%`. An unterminated quote gives nothing.
std::vector<std::string> DesktopExecArgs(const std::string& exec);

}  // namespace win

#endif  // SLOGAR_WIN_AUTOSTART_H_
