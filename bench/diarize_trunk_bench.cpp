// Speed and working memory of the diarization networks, on stand-ins of the
// real networks' size and shape (the ResNet34 trunk, 21.3 MB; the SincNet and
// BiLSTM segmentation network, 5.9 MB) with two threads.
//
// BM_Run: the whole diarization of ten minutes of two people taking turns
// with the stand-in package's arrays. range(0) = 1: the fast 2 s chunk
// step; range(1) = 1: the real-size segmentation network instead of the
// package's tone segmenter. "s_per_hour" extrapolates to an hour, "grew_mb"
// is the process's growth from before the model's load to its largest size
// seen between network runs.
//
// BM_HourPeak: an hour of the same meeting through the whole diarization with
// both real-size networks, in a child process: "peak_mb" is the child's
// resident high-water mark, "audio_mb" the hour's samples within it and
// "at_fork_mb" what it started with, which the child's mark includes: run it
// alone (--benchmark_filter=BM_HourPeak) for a clean figure.
//
// BM_Trunk: the same 16 chunks of 998 filterbank frames, range(0) chunks a
// run: "s_per_hour" is the trunk's time for the 3591 chunks of an hour at a
// 1 s step, "arena_mb" how much the process grew from before the session to
// its largest size after a run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "diarize/chunks.h"
#include "diarize/fbank.h"
#include "diarize/network.h"
#include "diarize/tone_testing.h"
#include "measure.h"
#include "ort/ort.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace {

constexpr int kChunks = 16;

// The path of a benchmark network, which `tool` writes into the cache on
// first use.
std::string CachedNetwork(const char* file, const char* tool) {
  const std::string path = bench::CacheDir() + "/" + file;
  if (!std::filesystem::exists(path)) {
    const std::string cmd = std::string("/usr/bin/python3 ") + tool + " " + path;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return path;
}

// The trunk's bytes.
const std::string& TrunkBytes() {
  static const std::string* bytes = [] {
    auto* b = new std::string;
    if (win::ReadFile(CachedNetwork("trunk.onnx", SLOGAR_TRUNK_TOOL), b)) std::abort();
    return b;
  }();
  return *bytes;
}

// The stand-in package with the real-size trunk in `dir` of the cache, and
// the real-size segmentation network too when `real_segmentation`.
std::string MakePackage(const std::string& dir, bool real_segmentation) {
  const std::string folder = bench::CacheDir() + "/" + dir;
  if (!std::filesystem::exists(folder + "/embedding.onnx")) {
    const std::string cmd = std::string("/usr/bin/python3 ") + SLOGAR_FIXTURE_TOOL + " " +
                            bench::CacheDir() + "/fixtures >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::filesystem::remove_all(folder);
    std::filesystem::copy(bench::CacheDir() + "/fixtures/tone", folder);
    std::filesystem::remove_all(bench::CacheDir() + "/fixtures");
    if (real_segmentation) {
      std::filesystem::copy_file(CachedNetwork("segmentation.onnx", SLOGAR_SEGMENTATION_TOOL),
                                 folder + "/segmentation.onnx",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (!win::WriteFileAtomic(folder + "/embedding.onnx", TrunkBytes(), 0644).ok()) std::abort();
  }
  return folder;
}

const std::string& Package(bool real_segmentation) {
  static const std::string tone = MakePackage("diar", false);
  static const std::string real = MakePackage("diar_real", true);
  return real_segmentation ? real : tone;
}

// `seconds` of two people taking turns of 19.5 s, half a second apart.
std::vector<float> Meeting(int seconds) {
  std::vector<diarize::testing::Stretch> turns;
  for (int t = 0; t < seconds; t += 20) {
    turns.push_back(
        {double(t), t + 19.5, t % 40 == 0 ? diarize::testing::kToneA : diarize::testing::kToneB});
  }
  return diarize::testing::ToneAudio(seconds, turns);
}

void BM_Run(benchmark::State& state) {
  ort::LoadTestShim();
  const std::string& folder = Package(state.range(1) == 1);
  const std::vector<float> x = Meeting(600);
  const double before = bench::ResidentBytes();
  double peak = before;
  int speakers = 0;
  {
    std::shared_ptr<diarize::Model> m;
    if (diarize::Model::Load(folder, 2, &m)) std::abort();
    auto progress = [&](const std::string&, int64_t, int64_t) {
      peak = std::max(peak, bench::ResidentBytes());
    };
    for (auto _ : state) {
      diarize::Result r;
      if (m->Run(x, {.fast = state.range(0) == 1}, progress, nullptr, &r)) std::abort();
      speakers = r.NumSpeakers;
    }
  }
  state.counters["grew_mb"] = (peak - before) / (1024 * 1024);
  state.counters["speakers"] = speakers;
  state.counters["s_per_hour"] = benchmark::Counter(
      600.0 / 3600, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Run)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_HourPeak(benchmark::State& state) {
  ort::LoadTestShim();
  const std::string& folder = Package(true);
  const double at_fork = bench::ResidentBytes();
  double peak = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      const std::vector<float> x = Meeting(3600);
      std::shared_ptr<diarize::Model> m;
      if (diarize::Model::Load(folder, 2, &m)) _exit(1);
      diarize::Result r;
      const bool failed = static_cast<bool>(m->Run(
          x, {}, [](const std::string&, int64_t, int64_t) {}, nullptr, &r));
      _exit(failed ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::abort();
    }
    peak = static_cast<double>(usage.ru_maxrss) * 1024;
  }
  state.counters["peak_mb"] = peak / (1024 * 1024);
  state.counters["audio_mb"] = 3600.0 * diarize::kSampleRate * sizeof(float) / (1024 * 1024);
  state.counters["at_fork_mb"] = at_fork / (1024 * 1024);
}
BENCHMARK(BM_HourPeak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Filterbank features of 16 chunks of noise a second apart.
const std::vector<float>& Features() {
  static const std::vector<float>* f = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(static_cast<size_t>(kChunks + 9) * diarize::kSampleRate);
    for (float& v : x) v = u(rng);
    std::vector<int64_t> starts;
    for (int c = 0; c < kChunks; ++c) starts.push_back(int64_t{c} * diarize::kSampleRate);
    const diarize::fbankExtractor fb = diarize::newFbankExtractor(diarize::kSampleRate);
    return new std::vector<float>(fb.pieces(x, starts, diarize::kChunkSamples));
  }();
  return *f;
}

void BM_Trunk(benchmark::State& state) {
  ort::LoadTestShim();
  const int64_t batch = state.range(0);
  const std::vector<float>& all = Features();
  const int64_t frames = static_cast<int64_t>(all.size()) / kChunks / diarize::kMelBands;
  const std::string& model = TrunkBytes();
  const double before = bench::ResidentBytes();
  double peak = before;
  {
    ort::Session trunk;
    if (ort::NewSession(model, 2, &trunk)) std::abort();
    std::vector<ort::Output> out;
    // The first run also prepares the session: not timed.
    const ort::Tensor warm{
        .F32 = std::span(all).first(static_cast<size_t>(frames) * diarize::kMelBands),
        .Shape = {1, frames, diarize::kMelBands}};
    if (trunk.Run({&warm, 1}, &out)) std::abort();
    for (auto _ : state) {
      for (int64_t first = 0; first < kChunks; first += batch) {
        const size_t per = static_cast<size_t>(frames) * diarize::kMelBands;
        const std::vector<float> in(all.begin() + static_cast<long>(first * per),
                                    all.begin() + static_cast<long>((first + batch) * per));
        const ort::Tensor t{.F32 = in, .Shape = {batch, frames, diarize::kMelBands}};
        if (trunk.Run({&t, 1}, &out)) std::abort();
        if (out.at(0).Shape != std::vector<int64_t>{batch, 256, 10, 125}) std::abort();
        peak = std::max(peak, bench::ResidentBytes());
      }
    }
  }
  state.counters["arena_mb"] = (peak - before) / (1024 * 1024);
  state.counters["s_per_hour"] = benchmark::Counter(
      static_cast<double>(kChunks) / 3591,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Trunk)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
