#include <windows.h>

#include "base/utf8.h"
#include "win/dynlib.h"

namespace win {
namespace {

base::Error WinError(const std::string& what, DWORD code) {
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

base::Error LastWinError(const std::string& what) { return WinError(what, ::GetLastError()); }

// `path` from the current folder: a bare name would be searched for (the
// executable's folder first), and the altered search order is undefined for
// a relative path. As given when it cannot be resolved.
std::u16string FullPath(const std::u16string& path) {
  const auto* p = reinterpret_cast<const wchar_t*>(path.c_str());
  DWORD n = ::GetFullPathNameW(p, 0, nullptr, nullptr);
  if (n == 0) return path;
  std::u16string full(n, u'\0');
  n = ::GetFullPathNameW(p, n, reinterpret_cast<wchar_t*>(full.data()), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

base::Error Load(const std::u16string& wide, const std::string& shown, DWORD flags,
                 std::unique_ptr<DynLib>* out, HMODULE* handle) {
  // No "cannot find the DLL" dialog box.
  UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  *handle = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, flags);
  DWORD code = *handle == nullptr ? ::GetLastError() : 0;
  ::SetErrorMode(old_mode);
  if (*handle != nullptr) return {};
  out->reset();
  // "Module not found" for a file that exists: one of its own imports is
  // missing.
  if (code == ERROR_MOD_NOT_FOUND && ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(
                                         wide.c_str())) != INVALID_FILE_ATTRIBUTES) {
    return kErrLibraryDependency;
  }
  return WinError(shown, code);
}

}  // namespace

DynLib::~DynLib() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

base::Error DynLib::Open(const std::string& path, std::unique_ptr<DynLib>* out) {
  out->reset();
  HMODULE handle = nullptr;
  // Dependencies are looked up beside the library.
  if (auto err = Load(FullPath(base::utf8::ToUtf16(path)), path, LOAD_WITH_ALTERED_SEARCH_PATH, out,
                      &handle)) {
    return err;
  }
  out->reset(new DynLib(handle));
  return {};
}

base::Error DynLib::OpenSystem(const std::string& name, std::unique_ptr<DynLib>* out) {
  out->reset();
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LastWinError(name);
  std::u16string full(reinterpret_cast<const char16_t*>(dir), n);
  full += u'\\';
  full += base::utf8::ToUtf16(name);
  HMODULE handle = nullptr;
  if (auto err = Load(full, name, LOAD_WITH_ALTERED_SEARCH_PATH, out, &handle)) return err;
  out->reset(new DynLib(handle));
  return {};
}

base::Error DynLib::Symbol(const char* name, void** out) const {
  *out = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (*out == nullptr) return LastWinError(name);
  return {};
}

}  // namespace win
