#include <windows.h>

#include <string>

#include "base/utf8.h"
#include "win/osversion.h"

namespace win {
namespace {

class Key {
 public:
  Key() {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                        KEY_QUERY_VALUE, &h_) != ERROR_SUCCESS) {
      h_ = nullptr;
    }
  }
  ~Key() {
    if (h_ != nullptr) ::RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  std::optional<int> Number(const wchar_t* name) const {
    DWORD value = 0, type = 0, size = sizeof value;
    if (h_ == nullptr ||
        ::RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
      return std::nullopt;
    }
    return static_cast<int>(value);
  }

  std::optional<std::string> Text(const wchar_t* name) const {
    wchar_t buf[64] = {};
    DWORD type = 0, size = sizeof buf - sizeof(wchar_t);  // room for a missing terminator
    if (h_ == nullptr ||
        ::RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    std::u16string_view wide(reinterpret_cast<const char16_t*>(buf), size / sizeof(wchar_t));
    while (!wide.empty() && wide.back() == 0) wide.remove_suffix(1);
    return base::utf8::FromUtf16(wide);
  }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

std::optional<OsVersion> WindowsVersion() {
  Key key;
  if (auto major = key.Number(L"CurrentMajorVersionNumber")) {
    return OsVersion{*major, key.Number(L"CurrentMinorVersionNumber").value_or(0)};
  }
  if (auto text = key.Text(L"CurrentVersion")) {
    if (auto v = ParseCurrentVersion(*text)) return v;
  }
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&info)) return std::nullopt;
#pragma GCC diagnostic pop
  return OsVersion{static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion)};
}

}  // namespace win
