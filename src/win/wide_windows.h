// UTF-8 text to and from the UTF-16 strings of the Windows API, for the
// Windows backends only.
#ifndef SLOGAR_WIN_WIDE_WINDOWS_H_
#define SLOGAR_WIN_WIDE_WINDOWS_H_

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace win {

inline std::wstring Wide(std::string_view utf8) {
  std::u16string s = base::utf8::ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

inline std::string Narrow(std::wstring_view wide) {
  return base::utf8::FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// A path for the wide file calls; false when it holds a NUL, where Windows
// would cut it short and act on another file.
inline bool WidePath(std::string_view utf8, std::wstring* out) {
  if (utf8.find('\0') != std::string_view::npos) return false;
  *out = Wide(utf8);
  return true;
}

}  // namespace win

#endif  // SLOGAR_WIN_WIDE_WINDOWS_H_
