// Speed of the diarization stages that run on the CPU. The "s_per_hour"
// counter is the CPU time one hour of audio takes (3591 chunks at a 1 s step);
// the clustering benchmarks report their own time on a synthetic set of the
// size an hour of meeting audio gives.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>

#include "diarize/ahc.h"
#include "diarize/chunks.h"
#include "diarize/cluster.h"
#include "diarize/fbank.h"
#include "diarize/plda.h"
#include "diarize/pool.h"
#include "diarize/turns.h"
#include "diarize/vbx.h"

namespace {

constexpr int kBatch = 16;

void SetHourCounter(benchmark::State& state, double audio_seconds) {
  state.counters["s_per_hour"] =
      benchmark::Counter(audio_seconds / 3600, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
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

// A random head and one batch of random trunk output with `t_len` steps.
struct PoolInputs {
  diarize::Head head;
  std::vector<float> trunk;
};
PoolInputs RandomPoolInputs(std::mt19937_64& rng, int64_t t_len) {
  std::normal_distribution<double> n01;
  PoolInputs in;
  in.head.w.resize(static_cast<size_t>(diarize::kEmbeddingSize) * diarize::kPooled);
  for (double& v : in.head.w) v = 0.01 * n01(rng);
  in.head.b.assign(diarize::kEmbeddingSize, 0.1);
  in.trunk.resize(static_cast<size_t>(kBatch * diarize::kTrunkFeatures * t_len));
  for (float& v : in.trunk) v = static_cast<float>(n01(rng));
  return in;
}

// Pooling and the head for one batch at T′ = 125.
void BM_PoolBatch(benchmark::State& state) {
  const int64_t t_len = 125;
  std::mt19937_64 rng(2);
  const auto [head, trunk] = RandomPoolInputs(rng, t_len);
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

// A PLDA that keeps the first 128 embedding values as they are.
diarize::PLDA PlainPlda() {
  const int e = diarize::kEmbeddingSize, k = diarize::kPldaDim;
  auto array = [](std::vector<int64_t> shape, double fill) {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return diarize::npyArray{shape, std::vector<double>(static_cast<size_t>(n), fill)};
  };
  diarize::npzArrays xvec, plda;
  xvec["mean1"] = array({e}, 0);
  xvec["mean2"] = array({k}, 0);
  xvec["lda"] = array({e, k}, 0);
  for (int i = 0; i < k; ++i) xvec["lda"].data[static_cast<size_t>(i * k + i)] = 1;
  plda["mu"] = array({k}, 0);
  plda["tr"] = array({k, k}, 0);
  for (int i = 0; i < k; ++i) plda["tr"].data[static_cast<size_t>(i * k + i)] = 1;
  plda["psi"] = array({k}, 10);
  diarize::PLDA out;
  if (diarize::pldaFromArrays(xvec, plda, k, &out)) std::abort();
  return out;
}

// Every CPU stage of an hour of audio in one process, networks replaced by
// fixed outputs: filterbank and pooling chunk by chunk as the trunk takes
// them (the filterbank keeping the frames that chunks share), then counting,
// clustering (two clean local speakers per chunk, 20 people) and turns.
// Reports the peak resident memory, the hour's samples included.
void BM_HourCpuStages(benchmark::State& state) {
  const int64_t chunks = 3591, t_len = 125;
  const std::vector<float> audio = Noise(static_cast<size_t>(3600) * diarize::kSampleRate);
  const diarize::fbankExtractor fb = diarize::newFbankExtractor(diarize::kSampleRate);
  std::mt19937_64 rng(6);
  std::normal_distribution<double> n01;
  const auto [head, trunk] = RandomPoolInputs(rng, t_len);
  diarize::Activity pattern(diarize::kChunkFrames * diarize::kLocalSpeakers, 0.0f);
  for (int f = 0; f < diarize::kChunkFrames; ++f) pattern[f * 3 + (f < 300 ? 0 : 1)] = 1;
  const std::vector<diarize::Activity> segmentations(chunks, pattern);
  std::vector<std::vector<double>> people(20, std::vector<double>(diarize::kEmbeddingSize));
  for (auto& p : people) {
    for (double& v : p) v = n01(rng);
  }
  const diarize::PLDA plda = PlainPlda();
  int speakers = 0;
  for (auto _ : state) {
    std::vector<diarize::ChunkEmbeddings> emb;
    diarize::fbankPieces window(fb, audio);
    std::vector<float> features;
    const std::vector<float> out(trunk.begin(), trunk.begin() + diarize::kTrunkFeatures * t_len);
    for (int64_t c = 0; c < chunks; ++c) {
      features.clear();
      window.append(c * diarize::kSampleRate, diarize::kChunkSamples, &features);
      benchmark::DoNotOptimize(features);
      for (auto& chunk :
           diarize::poolWeighted(out, t_len, {diarize::speakerMasks(segmentations[c])}, head)) {
        emb.push_back(std::move(chunk));
      }
    }
    // The pooled values of a random trunk carry no speakers: put people in.
    for (int64_t c = 0; c < chunks; ++c) {
      for (int l = 0; l < 2; ++l) {
        const auto& p = people[static_cast<size_t>((c / 30 + l) % 20)];
        for (int i = 0; i < diarize::kEmbeddingSize; ++i) emb[c][l][i] = p[i] + 0.2 * n01(rng);
      }
    }
    const std::vector<int> counts = diarize::speakerCount(segmentations, 1);
    const diarize::Clustering c =
        diarize::cluster(plda, emb, segmentations, 0.6, 0.07, 0.8, 0.2, 0);
    speakers = diarize::buildTurns(segmentations, c.assignment, counts, 1).NumSpeakers;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["speakers"] = speakers;
}
BENCHMARK(BM_HourCpuStages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
