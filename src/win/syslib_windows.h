// System libraries and functions newer than Windows 7, for the Windows
// backends only.
//
//   using GetDpiForSystemFn = UINT(WINAPI*)();
//   auto fn = win::SystemFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
//   if (fn != nullptr) dpi = fn();
//
// LoadSystemFunctions fills a table of function pointers from one system
// library, for the backends that need a library Windows does not map on its
// own (bcrypt_windows.h, crypt32_windows.h, winhttp_windows.h).
#ifndef SLOGAR_WIN_SYSLIB_WINDOWS_H_
#define SLOGAR_WIN_SYSLIB_WINDOWS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "win/dynlib.h"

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

// Resolves each {name, &pointer} pair from the system library `library`
// (loaded by full path), which then stays loaded for the life of the
// process. The error names the library or the first missing function.
template <typename... Fn>
base::Error LoadSystemFunctions(const char* library, std::pair<const char*, Fn*>... fns) {
  std::unique_ptr<DynLib> lib;
  if (base::Error err = DynLib::OpenSystem(library, &lib)) {
    return base::Error::New(std::string("нет системной библиотеки ") + library + " (" + err.text() +
                            ")");
  }
  const char* missing = nullptr;
  auto resolve = [&](const char* name, auto* fn) {
    void* address = nullptr;
    if (missing != nullptr) return;
    if (lib->Symbol(name, &address)) {
      missing = name;
      return;
    }
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(address);
  };
  (resolve(fns.first, fns.second), ...);
  if (missing != nullptr) {
    return base::Error::New(std::string("в системной библиотеке ") + library + " нет функции " +
                            missing);
  }
  lib->Leak();
  return {};
}

}  // namespace win

#endif  // SLOGAR_WIN_SYSLIB_WINDOWS_H_
