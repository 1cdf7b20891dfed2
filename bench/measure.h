// What the benches measure of their own process, and where they keep what
// they generate.
#ifndef SLOGAR_BENCH_MEASURE_H_
#define SLOGAR_BENCH_MEASURE_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Resident memory of this process now, in bytes; 0 when it cannot be read.
inline double ResidentBytes() {
  long pages_total = 0, pages_resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(f);
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// ~/.cache/slogar/bench: the generated networks, made on first use and kept.
inline std::string CacheDir() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.cache/slogar/bench";
}

}  // namespace bench

#endif  // SLOGAR_BENCH_MEASURE_H_
