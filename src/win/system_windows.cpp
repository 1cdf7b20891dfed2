#include <windows.h>

#include <cstdlib>
#include <thread>

#include "win/system.h"
#include "win/wide_windows.h"

namespace win {

std::string ExePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return {};  // longer than any Windows path
    buf.resize(buf.size() * 2);
  }
}

double FreeSpaceGB(const std::string& path) {
  std::wstring p;
  if (!WidePath(path, &p)) return 0;
  // A folder that does not exist yet: cut back at its last separator until
  // the query succeeds; a bare relative name is measured at the current folder.
  for (;;) {
    ULARGE_INTEGER free_to_caller;
    if (::GetDiskFreeSpaceExW(p.empty() ? nullptr : p.c_str(), &free_to_caller, nullptr, nullptr)) {
      return static_cast<double>(free_to_caller.QuadPart) / 1e9;
    }
    if (p.empty()) return 0;
    const size_t cut = p.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
      p.clear();
      continue;
    }
    std::wstring shorter = p.substr(0, cut);
    if (shorter.empty() || shorter.back() == L':')
      shorter = p.substr(0, cut + 1);  // a root keeps its separator
    if (shorter == p) return 0;
    p = std::move(shorter);
  }
}

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wide_name = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return Narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminating NUL here
  }
}

bool EnvSet(const char* name) { return !GetEnv(name).value_or("").empty(); }

// Both the process's block (what children inherit) and the C runtime's copy
// (what getenv in libraries reads).
void SetEnv(const char* name, const std::string& value) {
  const std::wstring n = Wide(name), v = Wide(value);
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
  ::_wputenv_s(n.c_str(), v.c_str());
}

void UnsetEnv(const char* name) {
  const std::wstring n = Wide(name);
  ::SetEnvironmentVariableW(n.c_str(), nullptr);
  ::_wputenv_s(n.c_str(), L"");  // an empty value removes it from the C runtime's copy
}

int ProcessorCount() {
  // All processor groups: machines with more than 64 logical processors.
  const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (n > 0) return static_cast<int>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

bool PrintToTerminal(const std::string& line) {
  // A GUI program has no console of its own: borrow the one it was started
  // from, if any.
  if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const std::wstring text = Wide(line + "\r\n");
  DWORD written = 0;
  const bool ok =
      ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  ::CloseHandle(out);
  return ok;
}

}  // namespace win
