// Checking and unpacking a 200 MB package, against the system's own tools
// (sha256sum, tar xzf) on the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "setup/archive.h"
#include "setup/sha256.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBytes = 200'000'000;

// A 200 MB file of mixed, partly compressible bytes and a .tar.gz of it, in a
// folder of this run's own that goes when the program ends.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("slogar-setup-bench-" + std::to_string(getpid()));
  std::string file = (dir / "payload.bin").string();
  std::string tgz = (dir / "payload.tgz").string();

  Fixture() {
    fs::create_directories(dir);
    if (!fs::exists(file) || static_cast<int64_t>(fs::file_size(file)) != kBytes) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::string block(1 << 20, '\0');
      uint64_t x = 88172645463325252ull;
      for (int64_t done = 0; done < kBytes; done += static_cast<int64_t>(block.size())) {
        for (size_t i = 0; i < block.size(); ++i) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          block[i] = static_cast<char>((i % 4 == 0) ? (x & 0xff) : ('a' + (x % 8)));
        }
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<int64_t>(block.size(), kBytes - done)));
      }
    }
    if (!fs::exists(tgz)) {
      std::string cmd = "tar czf '" + tgz + "' -C '" + dir.string() + "' payload.bin";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& Files() {
  static Fixture f;
  return f;
}

void BM_Sha256File(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    std::string hex;
    if (setup::Sha256File(Files().file, &hex)) state.SkipWithError("read");
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sumTool(benchmark::State& state) {
  std::string cmd = "sha256sum '" + Files().file + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExtractTarGz(benchmark::State& state) {
  std::string out = (Files().dir / "out").string();
  for (auto _ : state) {
    fs::remove_all(out);
    if (setup::ExtractTarGz(Files().tgz, out, nullptr)) state.SkipWithError("extract");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ExtractTarGz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TarXzfTool(benchmark::State& state) {
  fs::path out = Files().dir / "out-tar";
  std::string cmd = "tar xzf '" + Files().tgz + "' -C '" + out.string() + "'";
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_TarXzfTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
