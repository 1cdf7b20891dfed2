#include <windows.h>

#include "base/utf8.h"
#include "win/dynlib.h"

namespace win {
namespace {

base::Error LastWinError(const std::string& what) {
  DWORD code = ::GetLastError();
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    std::string full =
        base::utf8::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    text = std::string(base::utf8::Trim(full));
  }
  if (buf != nullptr) ::LocalFree(buf);
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return base::Error::New(what + ": " + text);
}

}  // namespace

DynLib::~DynLib() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

base::Error DynLib::Open(const std::string& path, std::unique_ptr<DynLib>* out) {
  out->reset();
  std::u16string wide = base::utf8::ToUtf16(path);
  // No "cannot find the DLL" dialog box; dependencies are looked up beside the library.
  UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
  base::Error err = handle == nullptr ? LastWinError(path) : base::Error();
  ::SetErrorMode(old_mode);
  if (err) return err;
  out->reset(new DynLib(handle));
  return {};
}

base::Error DynLib::Symbol(const char* name, void** out) const {
  *out = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (*out == nullptr) return LastWinError(name);
  return {};
}

}  // namespace win
