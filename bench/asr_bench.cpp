// Speed of the audio front end. The "s_per_hour" counter is the CPU time one
// hour of audio takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "asr/features.h"
#include "asr/resample.h"

namespace {

// A minute of speech-like audio: a gliding tone with noise, at `rate` Hz.
std::vector<float> Minute(int rate) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> x(static_cast<size_t>(60 * rate));
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double hz = 200 + 150 * std::sin(static_cast<double>(i) / rate);
    // Summing the phase step by step keeps the tone continuous while hz glides between 50 and 350;
    // computing it from hz and the elapsed time would add jumps.
    phase += 2 * std::numbers::pi * hz / rate;
    x[i] = static_cast<float>(0.4 * std::sin(phase)) + noise(rng);
  }
  return x;
}

void SetHourCounter(benchmark::State& state, double audio_seconds) {
  // The rate multiplies by the iteration count and divides by time, and the inversion turns hours
  // per second into seconds per hour. With 60 s of audio and 0.1 s per iteration, that is 1/6 hour
  // per second, shown as 6.
  state.counters["s_per_hour"] = benchmark::Counter(
      audio_seconds / 3600, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Features(benchmark::State& state) {
  std::unique_ptr<asr::Features> f;
  if (asr::NewFeatures(asr::FeatureConfig{}, &f)) state.SkipWithError("settings");
  const std::vector<float> x = Minute(16000);
  for (auto _ : state) {
    int64_t frames = 0;
    benchmark::DoNotOptimize(f->Compute(x, &frames));
  }
  SetHourCounter(state, 60);
}
BENCHMARK(BM_Features)->Unit(benchmark::kMillisecond);

// Live capture: 10 ms blocks.
void BM_StreamResampler(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<float> x = Minute(rate);
  const size_t block = static_cast<size_t>(rate / 100);
  for (auto _ : state) {
    // Each iteration is one whole stream, from creation to Flush(), so set-up is timed too and no
    // state carries over.
    std::unique_ptr<asr::StreamResampler> r;
    if (asr::NewStreamResampler(rate, 16000, &r)) state.SkipWithError("rate");
    for (size_t at = 0; at < x.size(); at += block) {
      // The min keeps subspan within x, whose end it must not pass.
      benchmark::DoNotOptimize(r->Push(std::span(x).subspan(at, std::min(block, x.size() - at))));
    }
    benchmark::DoNotOptimize(r->Flush());
  }
  SetHourCounter(state, 60);
}
BENCHMARK(BM_StreamResampler)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
