// The version of Windows the program runs on.
//
//   if (auto v = win::WindowsVersion(); v && v->major < 10) UseOlderRuntime();
//
// Windows: HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, its numbers
// CurrentMajorVersionNumber and CurrentMinorVersionNumber (Windows 10 on),
// else its text CurrentVersion ("6.1"), else GetVersionExW (which older
// systems answer truthfully). Linux: none. Thread-safe.
#ifndef SLOGAR_WIN_OSVERSION_H_
#define SLOGAR_WIN_OSVERSION_H_

#include <optional>
#include <string_view>

namespace win {

struct OsVersion {
  int major = 0;
  int minor = 0;
};

// Nothing when the program does not run on Windows.
std::optional<OsVersion> WindowsVersion();

// The registry's CurrentVersion text ("6.1", "6.3") as numbers; nothing when
// it is not "<major>.<minor>".
std::optional<OsVersion> ParseCurrentVersion(std::string_view text);

}  // namespace win

#endif  // SLOGAR_WIN_OSVERSION_H_
