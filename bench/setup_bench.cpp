// Checking and unpacking a package the size of the speech model's encoder
// (225 MB), against the system's own tools (sha256sum, tar xzf) on the same
// files; splitting a speaker network of the real one's size (26.5 MB) into
// trunk and head, timed and its peak memory measured in a child process of
// its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "measure.h"
#include "setup/archive.h"
#include "setup/speaker_split.h"
#include "win/crypto.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBytes = 224'570'477;

// A 225 MB file of mixed, partly compressible bytes and a .tar.gz of it, in a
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
    if (win::Sha256File(Files().file, &hex)) state.SkipWithError("read");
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
    // Deleting the previous output is timed here and in the tar benchmark alike, which keeps the
    // two comparable.
    fs::remove_all(out);
    if (setup::ExtractTarGz(Files().tgz, out, nullptr)) state.SkipWithError("extract");
  }
  // Throughput counts unpacked bytes, not the size of the archive.
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ExtractTarGz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TarXzfTool(benchmark::State& state) {
  fs::path out = Files().dir / "out-tar";
  std::string cmd = "tar xzf '" + Files().tgz + "' -C '" + out.string() + "'";
  for (auto _ : state) {
    fs::remove_all(out);
    // tar's -C needs a folder that already exists.
    fs::create_directories(out);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_TarXzfTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The generated speaker network, made once and kept in ~/.cache/slogar/bench.
std::string SpeakerNetwork() {
  const fs::path dir = bench::CacheDir();
  const fs::path file = dir / "speaker_resnet.onnx";
  if (!fs::exists(file)) {
    fs::create_directories(dir);
    const std::string cmd =
        "/usr/bin/python3 '" SLOGAR_SOURCE_DIR "/tools/gen_diarize_fixtures.py' --bench '" +
        file.string() + ".new' && mv '" + file.string() + ".new' '" + file.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return file.string();
}

void BM_SplitSpeakerModel(benchmark::State& state) {
  const std::string net = SpeakerNetwork();
  if (net.empty()) {
    state.SkipWithError("generator");
    return;
  }
  const fs::path out = fs::temp_directory_path() / "slogar-split-bench";
  fs::create_directories(out);
  const std::string trunk = (out / "embedding.onnx").string();
  const std::string head = (out / "embedding_head.npz").string();
  // A split in a child made before the timed ones (whose freed memory the
  // allocator keeps): its peak resident memory over what it started with,
  // as a multiple of the file's size.
  const int64_t before = static_cast<int64_t>(bench::ResidentBytes());
  const pid_t child = fork();
  if (child == 0) _exit(setup::SplitSpeakerModel(net, trunk, head) ? 1 : 0);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || status != 0) {
    state.SkipWithError("child");
  }
  for (auto _ : state) {
    if (setup::SplitSpeakerModel(net, trunk, head)) state.SkipWithError("split");
  }
  const auto bytes = static_cast<double>(fs::file_size(net));
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["peak_x_file"] = (static_cast<double>(usage.ru_maxrss) * 1024 - before) / bytes;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  fs::remove_all(out);
}
BENCHMARK(BM_SplitSpeakerModel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
