#include <windows.h>

#include "win/files.h"
#include "win/process.h"
#include "win/shell.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// Explorer by its full path: a bare name would be looked up in the current
// folder first.
std::string ExplorerPath() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\explorer.exe";
  return Narrow(std::wstring_view(dir, n)) + "\\explorer.exe";
}

}  // namespace

base::Error ShellOpen(const std::string& path) {
  if (path.empty()) return kErrEmptyPath;
  if (path.find('\0') != std::string::npos) return kErrBadPath;
  ProcessOptions options;
  options.exe = ExplorerPath();
  options.args = {path.front() == '-' ? ".\\" + path : path};
  Process child;
  // Explorer hands the work to its running instance and exits; nobody waits.
  return Process::Start(options, &child);
}

}  // namespace win
