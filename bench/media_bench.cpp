// Speed of media decoding: DecodeAudio (demuxing, decoding, conversion to
// floats and the channel average) on 10 minutes of 48 kHz stereo AAC and MP3,
// made with ffmpeg in a temporary folder when the benchmark starts, and the
// channel average alone. The "s_per_hour" counter is the CPU time one hour of
// media takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/path.h"
#include "win/media.h"
#include "win/process.h"

namespace {

constexpr int kMediaSeconds = 600;
constexpr int kRate = 48000;

void SetHourCounter(benchmark::State& state, double media_seconds) {
  state.counters["s_per_hour"] =
      benchmark::Counter(media_seconds / 3600, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// The generated files, removed with their folder at exit.
class Media {
 public:
  Media() {
    std::string pattern =
        base::PathToUtf8(std::filesystem::temp_directory_path() / "slogar-media-bench-XXXXXX");
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir_ = pattern;
  }
  ~Media() { std::filesystem::remove_all(base::PathFromUtf8(dir_)); }

  // Ten minutes of a 440 Hz tone on the left and soft noise on the right,
  // encoded with `codec` into `name` (once).
  const std::string& File(const std::string& name, const std::string& codec) {
    auto& path = files_[name];
    if (!path.empty()) return path;
    path = dir_ + "/" + name;
    const std::string secs = std::to_string(kMediaSeconds);
    const std::string rate = std::to_string(kRate);
    win::ProcessOptions options;
    options.exe = "/usr/bin/ffmpeg";
    options.args = {"-nostdin",
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=" + rate + ":duration=" + secs,
                    "-f",
                    "lavfi",
                    "-i",
                    "anoisesrc=sample_rate=" + rate + ":amplitude=0.05:duration=" + secs,
                    "-filter_complex",
                    "[0][1]amerge=inputs=2",
                    "-c:a",
                    codec,
                    "-b:a",
                    "128k",
                    path};
    win::Process ffmpeg;
    base::Error err = win::Process::Start(options, &ffmpeg);
    if (err || !ffmpeg.Wait().ok()) {
      std::fprintf(stderr, "ffmpeg failed for %s: %s\n", name.c_str(), err.text().c_str());
      std::exit(1);
    }
    return path;
  }

 private:
  std::string dir_;
  std::map<std::string, std::string> files_;
};

Media& Files() {
  static Media media;
  return media;
}

void Decode(benchmark::State& state, const std::string& name, const std::string& codec) {
  const std::string& path = Files().File(name, codec);
  for (auto _ : state) {
    int64_t samples = 0;
    base::Error err =
        win::DecodeAudio(path, [&](std::span<const float> block, int, double, double) {
          samples += static_cast<int64_t>(block.size());
          benchmark::DoNotOptimize(block.data());
          return base::Error();
        });
    if (err) state.SkipWithError(err.text().c_str());
    if (std::abs(static_cast<double>(samples) / kRate - kMediaSeconds) > 1) {
      state.SkipWithError("wrong length");
    }
  }
  SetHourCounter(state, kMediaSeconds);
}

void BM_DecodeAac(benchmark::State& state) { Decode(state, "tone.m4a", "aac"); }
BENCHMARK(BM_DecodeAac)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3(benchmark::State& state) { Decode(state, "tone.mp3", "libmp3lame"); }
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

// The channel average alone, on 10 s of interleaved stereo floats.
void BM_Downmix(benchmark::State& state) {
  constexpr int kSeconds = 10;
  std::vector<float> stereo(2 * kRate * kSeconds);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = std::sin(0.01f * static_cast<float>(i));
  std::vector<float> mono;
  for (auto _ : state) {
    win::downmix(std::as_bytes(std::span(stereo)), 2, win::SampleFormat::kFloat32, &mono);
    benchmark::DoNotOptimize(mono.data());
  }
  SetHourCounter(state, kSeconds);
}
BENCHMARK(BM_Downmix)->Unit(benchmark::kMicrosecond);

}  // namespace
