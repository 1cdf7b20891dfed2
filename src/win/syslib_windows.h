// System libraries and functions newer than Windows 7, for the Windows
// backends only.
//
//   using GetDpiForSystemFn = UINT(WINAPI*)();
//   auto fn = win::SystemFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
//   if (fn != nullptr) dpi = fn();
#ifndef SLOGAR_WIN_SYSLIB_WINDOWS_H_
#define SLOGAR_WIN_SYSLIB_WINDOWS_H_

#include <windows.h>

#include <string>

namespace win {

// The library by its full path in the system folder, never by a bare name
// (which would be looked up beside the executable first, where a planted
// copy would run); nullptr when it is missing. Loaded once and kept for the
// life of the process.
inline HMODULE SystemLibrary(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(dir, n) + L"\\" + name;
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A function of a system library; nullptr on a system too old for it.
template <typename Fn>
Fn SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = SystemLibrary(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace win

#endif  // SLOGAR_WIN_SYSLIB_WINDOWS_H_
