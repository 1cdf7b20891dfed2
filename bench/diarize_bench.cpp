// Speed of the diarization stages that run on the CPU. The "s_per_hour"
// counter is the CPU time one hour of audio takes (3591 chunks at a 1 s step);
// the clustering benchmarks report their own time on a synthetic set of the
// size an hour of meeting audio gives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "diarize/ahc.h"
#include "diarize/chunks.h"
#include "diarize/cluster.h"
#include "diarize/fbank.h"
#include "diarize/plda.h"
#include "diarize/pool.h"
#include "diarize/vbx.h"

namespace {

constexpr int kBatch = 16;

void SetHourCounter(benchmark::State& state, double audio_seconds) {
  state.counters["s_per_hour"] = benchmark::Counter(
      audio_seconds / 3600,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<float> Noise(size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// One batch of 16 chunks at a 1 s step: 25 s of audio, 16 s of progress.
void BM_FbankBatch(benchmark::State& state) {
  const diarize::fbankExtractor fb = diarize::newFbankExtractor(diarize::kSampleRate);
  const std::vector<float> x = Noise(25 * diarize::kSampleRate);
  std::vector<int64_t> starts;
  for (int c = 0; c < kBatch; ++c) starts.push_back(int64_t{c} * diarize::kSampleRate);
  for (auto _ : state) benchmark::DoNotOptimize(fb.pieces(x, starts, diarize::kChunkSamples));
  SetHourCounter(state, kBatch);
}
BENCHMARK(BM_FbankBatch)->Unit(benchmark::kMillisecond);

// Pooling and the head for one batch at T′ = 125.
void BM_PoolBatch(benchmark::State& state) {
  const int64_t t_len = 125;
  std::mt19937_64 rng(2);
  std::normal_distribution<double> n01;
  diarize::Head head;
  head.w.resize(static_cast<size_t>(diarize::kEmbeddingSize) * diarize::kPooled);
  for (double& v : head.w) v = 0.01 * n01(rng);
  head.b.assign(diarize::kEmbeddingSize, 0.1);
  std::vector<double> trunk(kBatch * diarize::kTrunkFeatures * t_len);
  for (double& v : trunk) v = n01(rng);
  std::vector<std::vector<std::vector<double>>> masks(
      kBatch, std::vector<std::vector<double>>(diarize::kLocalSpeakers,
                                               std::vector<double>(diarize::kChunkFrames, 1.0)));
  for (auto _ : state) benchmark::DoNotOptimize(diarize::poolWeighted(trunk, t_len, masks, head));
  SetHourCounter(state, kBatch);
}
BENCHMARK(BM_PoolBatch)->Unit(benchmark::kMillisecond);

// n unit embeddings around n ÷ 5 speakers.
std::vector<std::vector<double>> Embeddings(size_t n, size_t dim, double spread) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> n01;
  std::vector<std::vector<double>> centres(n / 5, std::vector<double>(dim));
  for (auto& c : centres) {
    for (double& v : c) v = n01(rng);
  }
  std::vector<std::vector<double>> points;
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> p = centres[i % centres.size()];
    double norm = 0;
    for (double& v : p) {
      v += spread * n01(rng);
      norm += v * v;
    }
    for (double& v : p) v /= std::sqrt(norm);
    points.push_back(std::move(p));
  }
  return points;
}

void BM_Ahc(benchmark::State& state) {
  const auto points = Embeddings(static_cast<size_t>(state.range(0)), 256, 0.15);
  size_t clusters = 0;
  for (auto _ : state) {
    const std::vector<int> labels = diarize::centroidAHC(points, 0.6);
    clusters = static_cast<size_t>(*std::max_element(labels.begin(), labels.end())) + 1;
  }
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_Ahc)->Arg(5000)->Arg(10773)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Vbx(benchmark::State& state) {
  const size_t n = 5000, k = 1000, d = 128;
  const auto x = Embeddings(n, d, 0.5);
  std::vector<int> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = static_cast<int>(i % k);
  std::vector<double> phi(d);
  for (size_t j = 0; j < d; ++j) phi[j] = 50.0 / static_cast<double>(j + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(diarize::clusterVBx(labels, x, phi, 0.07, 0.8, 20));
  }
}
BENCHMARK(BM_Vbx)->Iterations(1)->Unit(benchmark::kSecond);

// Every chunk of an hour against 200 speakers.
void BM_Assignment(benchmark::State& state) {
  const size_t chunks = 3591, k = 200;
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u(0, 2);
  std::vector<std::vector<std::vector<double>>> scores(
      chunks, std::vector<std::vector<double>>(3, std::vector<double>(k)));
  for (auto& chunk : scores) {
    for (auto& row : chunk) {
      for (double& v : row) v = u(rng);
    }
  }
  for (auto _ : state) {
    for (const auto& chunk : scores) benchmark::DoNotOptimize(diarize::bestAssignment(chunk));
  }
}
BENCHMARK(BM_Assignment)->Unit(benchmark::kMillisecond);

}  // namespace
