/*
 * Answers questions about the process and machine through /proc, statvfs, the C environment and
 * /dev/tty. Failures come back as plain values such as an empty string, 0 or false.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/path.h"
#include "win/system.h"

namespace win {

std::string ExePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return base::PathToUtf8(p);
}

double FreeSpaceGB(const std::string& path) {
  std::filesystem::path p = base::PathFromUtf8(path);
  std::error_code ec;
  // A bare "a.wav" has no parent to climb to; made absolute, it can reach the root.
  p = std::filesystem::absolute(p, ec);
  if (ec) return 0;
  for (;;) {
    struct statvfs st;
    if (::statvfs(p.c_str(), &st) == 0) {
      return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / 1e9;
    }
    // With only /data present, /data/x/a.wav fails twice, then /data is measured. The root is its
    // own parent, which ends the loop.
    if (!p.has_parent_path() || p.parent_path() == p) return 0;
    p = p.parent_path();
  }
}

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void UnsetEnv(const char* name) { ::unsetenv(name); }

int ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // The library returns 0 when the count is unknown.
  return n == 0 ? 1 : static_cast<int>(n);
}

bool PrintToTerminal(const std::string& line) {
  FILE* tty = std::fopen("/dev/tty", "we");
  if (tty == nullptr) return false;
  const bool ok = std::fputs((line + "\n").c_str(), tty) >= 0;
  // fputs may only fill the buffer, so a write error can first appear at fclose, which runs even
  // after fputs fails.
  return std::fclose(tty) == 0 && ok;
}

}  // namespace win
