/*
 * Converts both UTF-8 texts to UTF-16 and shows them in a blocking system box.
 */
#include <windows.h>
#undef MessageBox  // windows.h maps it to MessageBoxW; ours is win::MessageBox

#include "base/utf8.h"
#include "win/messagebox.h"

namespace win {

void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
  // Both strings are named locals so that their buffers live until MessageBoxW returns.
  std::u16string t = base::utf8::ToUtf16(text);
  std::u16string c = base::utf8::ToUtf16(caption);
  UINT flags =
      MB_OK | MB_SETFOREGROUND | (icon == MessageIcon::kError ? MB_ICONERROR : MB_ICONINFORMATION);
  ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(t.c_str()),
                reinterpret_cast<const wchar_t*>(c.c_str()), flags);
}

}  // namespace win
