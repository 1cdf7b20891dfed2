#include <thread>

#include "win/process.h"
#include "win/shell.h"

namespace win {

base::Error ShellOpen(const std::string& path) {
  if (path.empty()) return kErrEmptyPath;
  ProcessOptions options;
  options.exe = "xdg-open";
  options.search_path = true;
  options.args = {path.front() == '-' ? "./" + path : path};
  Process child;
  if (auto err = Process::Start(options, &child)) return err;
  // xdg-open may outlive the call by as long as the opener takes; whoever
  // waits for it must not be the caller (often the UI thread).
  std::thread([child = std::move(child)]() mutable { child.Wait(); }).detach();
  return {};
}

}  // namespace win
