// Cost of the transcription and import jobs beyond recognition and decoding:
// reading the record, planning its parts, labelling and appending (with an
// instant recogniser), and resampling and writing imported audio (with an
// instant decoder). "s_per_hour" is the time one hour of audio takes;
// "peak_MB" the process's peak resident memory after the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/clock.h"
#include "base/path.h"
#include "core/jobs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;

void SetCounters(benchmark::State& state, double audio_seconds) {
  state.counters["s_per_hour"] =
      benchmark::Counter(audio_seconds / 3600, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_MB"] = static_cast<double>(u.ru_maxrss) / 1024;
}

// Speech-like audio, one second per call: tone bursts of 2–6 s with pauses of
// 0.5 s, and every fifth pause 3 s.
class Talk {
 public:
  std::vector<float> Second(int rate) {
    std::vector<float> x(static_cast<size_t>(rate));
    for (float& v : x) {
      if (left_ <= 0) Next();
      left_ -= 1.0 / rate;
      phase_ += 2 * std::numbers::pi * 220 / rate;
      v = loud_ ? static_cast<float>(0.3 * std::sin(phase_)) + noise_(rng_) : 0.0f;
    }
    return x;
  }

 private:
  void Next() {
    loud_ = !loud_;
    if (loud_) {
      left_ = 2 + 4 * std::uniform_real_distribution<double>(0, 1)(rng_);
    } else {
      left_ = ++pauses_ % 5 == 0 ? 3 : 0.5;
    }
  }
  std::mt19937 rng_{1};
  std::uniform_real_distribution<float> noise_{-0.02f, 0.02f};
  bool loud_ = false;
  double left_ = 0;
  double phase_ = 0;
  int pauses_ = 0;
};

core::JobContext QuietContext(std::string* text) {
  core::JobContext ctx;
  ctx.status = [](const std::string&, core::Kind) {};
  ctx.append = [text](const std::string& phrase, bool paragraph) {
    core::JoinPhrase(text, phrase, paragraph);
  };
  ctx.recognize = [](std::span<const float>, std::string* out) {
    *out = "раз два три четыре пять";
    return base::Error();
  };
  ctx.clock = &base::SystemClock();
  return ctx;
}

// An hour-long record, written block by block so that making it costs no
// memory.
void BM_TranscribeHourRecord(benchmark::State& state) {
  const std::string path = base::PathToUtf8(fs::temp_directory_path() / "slogar-bench-hour.wav");
  fs::remove(base::PathFromUtf8(path));
  {
    std::unique_ptr<asr::WavWriter> w;
    if (asr::NewWavWriter(path, kRate, &w)) {
      state.SkipWithError("cannot write the record");
      return;
    }
    Talk talk;
    for (int s = 0; s < 3600; ++s) w->Write(talk.Second(kRate)).IgnoreError();
    w->Close().IgnoreError();
  }
  for (auto _ : state) {
    std::string text;
    core::Transcript transcript;
    if (core::TranscribeFile(QuietContext(&text), path, &transcript))
      state.SkipWithError("transcription failed");
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(transcript);
  }
  SetCounters(state, 3600);
  fs::remove(base::PathFromUtf8(path));
}
BENCHMARK(BM_TranscribeHourRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten minutes of 48 kHz audio handed over in decoder-sized blocks.
void BM_ImportAt48k(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "slogar-bench-import";
  fs::create_directories(folder);
  constexpr int kSeconds = 600;
  Talk talk;
  std::vector<std::vector<float>> audio;
  for (int s = 0; s < kSeconds; ++s) audio.push_back(talk.Second(48000));
  core::DecodeFn decode = [&](const std::string&, const core::MediaBlockFn& block) {
    for (int s = 0; s < kSeconds; ++s) {
      for (size_t i = 0; i < 48000; i += 1024) {
        const size_t n = std::min<size_t>(1024, 48000 - i);
        if (base::Error err =
                block(std::span<const float>(audio[static_cast<size_t>(s)]).subspan(i, n), 48000,
                      (s + 1.0) / kSeconds, kSeconds)) {
          return err;
        }
      }
    }
    return base::Error();
  };
  for (auto _ : state) {
    std::string text, wav;
    if (core::ConvertMedia(QuietContext(&text), decode, base::PathToUtf8(folder), "talk.m4a",
                           &wav)) {
      state.SkipWithError("import failed");
    }
    fs::remove(base::PathFromUtf8(wav));
  }
  SetCounters(state, kSeconds);
  fs::remove_all(folder);
}
BENCHMARK(BM_ImportAt48k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
