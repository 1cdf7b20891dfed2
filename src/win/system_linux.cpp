#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "base/path.h"
#include "win/system.h"

namespace win {
namespace {

// The CPUs this thread may run on; 0 when the kernel does not say.
int AffinityCount() {
  for (int size = 1024; size <= 1 << 20; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    const int rc = ::sched_getaffinity(0, bytes, set);
    const int n = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return n;
    if (errno != EINVAL) return 0;  // EINVAL: the set is too small for this kernel
  }
  return 0;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int64_t ParseCount(std::string_view v) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() ? n : -1;
}

// Whole CPUs allowed by a quota of `quota` µs per `period` µs (rounded up);
// 0 for no limit.
int QuotaCpus(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::max<int64_t>(1, (quota + period - 1) / period));
}

// The tightest CPU quota of this process's control groups; 0 for none.
// cgroup v2 writes "max 100000" or "200000 100000" in cpu.max, at every level
// of the hierarchy; v1 keeps cpu.cfs_quota_us and cpu.cfs_period_us.
int CgroupCpus() {
  int best = 0;
  auto take = [&best](int n) {
    if (n > 0 && (best == 0 || n < best)) best = n;
  };
  std::istringstream groups(FileText("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::filesystem::path group = line.substr(b + 1);
    if (controllers.empty()) {  // v2: every level from the group up to the root
      for (;;) {
        std::istringstream max(
            FileText("/sys/fs/cgroup" + group.string() + (group == "/" ? "" : "/") + "cpu.max"));
        std::string quota, period;
        if (max >> quota >> period && quota != "max") {
          take(QuotaCpus(ParseCount(quota), ParseCount(period)));
        }
        if (!group.has_relative_path()) break;
        group = group.parent_path();
      }
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const std::string& dir :
           {"/sys/fs/cgroup/" + controllers + group.string(), std::string("/sys/fs/cgroup/cpu")}) {
        const int64_t quota = ParseCount(FileText(dir + "/cpu.cfs_quota_us"));
        const int64_t period = ParseCount(FileText(dir + "/cpu.cfs_period_us"));
        take(QuotaCpus(quota, period));
      }
    }
  }
  return best;
}

}  // namespace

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
  int n = AffinityCount();
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  if (const int quota = CgroupCpus(); quota > 0) n = n > 0 ? std::min(n, quota) : quota;
  return std::max(n, 1);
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
