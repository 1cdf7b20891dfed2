// The value <name> under HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// REG_SZ "\"<exe>\" <args>".
#include <windows.h>

#include <optional>

#include "base/utf8.h"
#include "win/autostart.h"
#include "win/files.h"
#include "win/wide_windows.h"

namespace win {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunKeyName[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Key {
 public:
  explicit Key(REGSAM access, bool create) {
    if (create) {
      error_ = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access, nullptr, &key_,
                                 nullptr);
    } else {
      error_ = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_);
    }
    if (error_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HKEY get() const { return key_; }
  LONG error() const { return error_; }

 private:
  HKEY key_ = nullptr;
  LONG error_ = ERROR_SUCCESS;
};

// The value's command; nullopt when there is none.
std::optional<std::string> Command(const std::string& name) {
  Key key(KEY_QUERY_VALUE, false);
  if (key.get() == nullptr) return std::nullopt;
  const std::wstring value_name = Wide(name);
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The stored string need not end with a NUL: take what was read, up to one.
  text.resize(bytes / sizeof(wchar_t));
  text.resize(std::wstring_view(text.c_str()).size());
  return Narrow(text);
}

}  // namespace

bool AutostartEnabled(const std::string& name, const std::string& exe) {
  if (exe.empty()) return false;
  std::optional<std::string> command = Command(name);
  if (!command) return false;
  std::string unquoted;
  for (char c : *command)
    if (c != '"') unquoted += c;
  return base::utf8::Lower(unquoted).find(base::utf8::Lower(exe)) != std::string::npos;
}

base::Error SetAutostart(const std::string& name, const std::string& exe, const std::string& args,
                         bool on) {
  if (name.find('\0') != std::string::npos || exe.find('\0') != std::string::npos) {
    return kErrBadPath;
  }
  const std::wstring value_name = Wide(name);
  if (!on) {
    if (!AutostartEnabled(name, exe)) return {};
    Key key(KEY_SET_VALUE, false);
    if (key.get() == nullptr) return OsError(static_cast<int>(key.error()), kRunKeyName);
    const LONG err = ::RegDeleteValueW(key.get(), value_name.c_str());
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
      return OsError(static_cast<int>(err), kRunKeyName);
    }
    return {};
  }
  Key key(KEY_SET_VALUE, true);  // a new account may not have the key yet
  if (key.get() == nullptr) return OsError(static_cast<int>(key.error()), kRunKeyName);
  const std::wstring command = Wide("\"" + exe + "\"" + (args.empty() ? "" : " " + args));
  const LONG err = ::RegSetValueExW(key.get(), value_name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (err != ERROR_SUCCESS) return OsError(static_cast<int>(err), kRunKeyName);
  return {};
}

}  // namespace win
