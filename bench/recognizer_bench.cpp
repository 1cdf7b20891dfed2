// Speed and memory of the recogniser over the real ONNX Runtime, with a
// generated package of about the real model's compute (see
// tools/make_rnnt_fixtures.py --bench). Counters:
//   us_per_frame   the greedy decoder's own work per encoder frame
//   wrapper_us     Session::Run's own work per call, outside ONNX Runtime
//   ratio          Transcribe time ÷ time inside network runs (60 s of audio)
//   encoder_rtf    encoder time ÷ audio length
//   rss_ratio      resident memory growth after Load + warm-up ÷ .onnx sizes
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "asr/rnnt.h"
#include "core/config_layout.h"
#include "measure.h"
#include "ort/ort.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace {

const std::string kPackage = SLOGAR_BENCH_PACKAGE;
constexpr int kRate = 16000;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Speech-like audio: voiced bursts of 1.5–4 s (a gliding tone with noise)
// between pauses of 0.4–0.8 s.
std::vector<float> SpeechLike(double seconds) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> burst(1.5, 4), pause(0.4, 0.8);
  std::normal_distribution<float> noise(0, 0.05f);
  std::vector<float> x;
  const auto total = static_cast<size_t>(seconds * kRate);
  double phase = 0;
  while (x.size() < total) {
    auto n = static_cast<size_t>(burst(rng) * kRate);
    for (size_t i = 0; i < n && x.size() < total; ++i) {
      double hz = 180 + 60 * std::sin(static_cast<double>(x.size()) / kRate * 3);
      phase += 2 * std::numbers::pi * hz / kRate;
      x.push_back(static_cast<float>(0.3 * std::sin(phase)) + noise(rng));
    }
    x.resize(std::min(total, x.size() + static_cast<size_t>(pause(rng) * kRate)), 0.0f);
  }
  return x;
}

struct Loaded {
  std::unique_ptr<asr::Recognizer> rec;
  double rss_growth = 0;  // bytes, after Load + a warm-up on 1 s of silence
  double onnx_bytes = 0;
};

Loaded& Recognizer() {
  static Loaded* loaded = [] {
    ort::LoadTestShim();
    auto* l = new Loaded;
    for (int i = 1; i <= 3; ++i) {
      l->onnx_bytes += static_cast<double>(std::filesystem::file_size(
          kPackage + "/" + std::string(core::kSpeechFiles[static_cast<size_t>(i)].name)));
    }
    double before = bench::ResidentBytes();
    base::Error err = asr::Recognizer::Load(kPackage, 2, &l->rec);
    std::string text;
    if (err.ok()) err = l->rec->TranscribeWave(std::vector<float>(kRate, 0.0f), &text);
    if (err) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      std::abort();
    }
    l->rss_growth = bench::ResidentBytes() - before;
    return l;
  }();
  return *loaded;
}

void BM_RssAfterLoad(benchmark::State& state) {
  Loaded& l = Recognizer();
  for (auto _ : state) benchmark::DoNotOptimize(l.rec.get());
  state.counters["rss_mb"] = l.rss_growth / 1e6;
  state.counters["onnx_mb"] = l.onnx_bytes / 1e6;
  state.counters["rss_ratio"] = l.rss_growth / l.onnx_bytes;
}
BENCHMARK(BM_RssAfterLoad)->Iterations(1);

// Canned answers of the real networks' sizes: every 18th frame emits three
// tokens (about four per second, as speech does).
class CannedNetworks : public asr::Networks {
 public:
  static constexpr int64_t kVocab = 1025;
  CannedNetworks() : g_(320, 0.1f), blank_(kVocab, 0.0f), token_(kVocab, 0.0f) {
    blank_[kVocab - 1] = 1;
    token_[7] = 1;
  }
  int64_t frame = 0;

  base::Error Predict(int64_t, std::span<const float> h, std::span<const float> c,
                      std::vector<ort::Output>* out) override {
    out->resize(3);
    (*out)[0].F32 = g_;
    (*out)[1].F32.assign(h.begin(), h.end());
    (*out)[2].F32.assign(c.begin(), c.end());
    return {};
  }
  base::Error Joint(std::span<const float> f, std::span<const float>,
                    std::vector<ort::Output>* out) override {
    out->resize(1);
    (*out)[0].F32 = f[0] > 0.5f ? token_ : blank_;
    return {};
  }

 private:
  std::vector<float> g_, blank_, token_;
};

void BM_DecoderOwnWork(benchmark::State& state) {
  const int64_t d = 768, frames = 1500;  // 60 s at 25 frames per second
  std::vector<float> encoded(static_cast<size_t>(d * frames), 0.01f);
  for (int64_t t = 0; t < frames; t += 18) encoded[static_cast<size_t>(t)] = 1;  // channel 0
  CannedNetworks net;
  std::vector<int64_t> tokens;
  for (auto _ : state) {
    tokens.clear();
    if (asr::GreedyDecode(net, {320, 1, CannedNetworks::kVocab - 1}, encoded, d, frames, frames,
                          &tokens)) {
      state.SkipWithError("decode failed");
    }
  }
  state.counters["tokens"] = static_cast<double>(tokens.size());
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecoderOwnWork)->Unit(benchmark::kMillisecond);

void BM_RunWrapper(benchmark::State& state) {
  ort::Shim& shim = ort::LoadTestShim();
  std::string bytes;
  if (win::ReadFile(kPackage + "/v3_e2e_rnnt_joint.onnx", &bytes)) std::abort();
  ort::Session joint;
  if (ort::NewSession(bytes, 1, &joint)) std::abort();
  std::vector<float> f(768, 0.01f), g(320, 0.02f);
  ort::Tensor in[2] = {{.F32 = f, .Shape = {1, 768, 1}}, {.F32 = g, .Shape = {1, 320, 1}}};
  std::vector<ort::Output> out;
  double inside = shim.run_seconds();
  double start = Now();
  int64_t runs = 0;
  for (auto _ : state) {
    if (joint.Run(in, &out)) state.SkipWithError("run failed");
    ++runs;
  }
  double wall = Now() - start;
  inside = shim.run_seconds() - inside;
  state.counters["wrapper_us"] = (wall - inside) / static_cast<double>(runs) * 1e6;
}
BENCHMARK(BM_RunWrapper)->Unit(benchmark::kMicrosecond);

void BM_Transcribe60s(benchmark::State& state) {
  Loaded& l = Recognizer();
  ort::Shim& shim = ort::LoadTestShim();
  const std::vector<float> audio = SpeechLike(60);
  double wall = 0, inside = 0, encoder = 0;
  std::string text;
  for (auto _ : state) {
    double run0 = shim.run_seconds();
    double enc0 = shim.run_seconds_by_session().at(0);  // the encoder ran first
    double start = Now();
    if (l.rec->Transcribe(audio, &text)) state.SkipWithError("transcribe failed");
    wall += Now() - start;
    inside += shim.run_seconds() - run0;
    encoder += shim.run_seconds_by_session().at(0) - enc0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = wall / inside;
  state.counters["rtf"] = wall / n / 60;
  state.counters["encoder_rtf"] = encoder / n / 60;
  state.counters["words"] = static_cast<double>(std::count(text.begin(), text.end(), ' ') + 1);
}
BENCHMARK(BM_Transcribe60s)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
