/*
 * Checks mask selection, the pooling arithmetic and the split of a network into trunk and head.
 * The arithmetic is compared with Reference, a slower calculation in long double that takes the
 * mean first and the spread in a second pass, on random data at two time lengths. The split test
 * needs fixture networks and ONNX Runtime: it runs the whole network and the trunk on the same
 * input, then finishes the trunk's output with poolWeighted and expects equal embeddings.
 */
#include "diarize/pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "diarize/model.h"
#include "diarize/plda.h"
#include "ort/ort.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace diarize {
namespace {

// Weights are scaled down to 0.01 because each output adds up kPooled products; the bias keeps
// unit spread, so both parts show in the result.
Head RandomHead(std::mt19937_64& rng) {
  std::normal_distribution<double> n01;
  Head h;
  h.w.resize(static_cast<size_t>(kEmbeddingSize) * kPooled);
  for (double& v : h.w) v = 0.01 * n01(rng);
  h.b.resize(kEmbeddingSize);
  for (double& v : h.b) v = n01(rng);
  return h;
}

TEST(Pool, MasksPreferFramesSpokenAlone) {
  // Alone, speaker 0 has frames 0 to 49 and speaker 1 has frames 100 to 119, enough for both to
  // get the clean mask. Speaker 2 talks only in frames 60 to 79, where the other two are active as
  // well.
  Activity a(kChunkFrames * kLocalSpeakers, 0.0f);
  for (int f = 0; f < 100; ++f) a[f * 3 + 0] = 1;   // speaker 0 alone
  for (int f = 50; f < 120; ++f) a[f * 3 + 1] = 1;  // speaker 1, partly overlapped
  for (int f = 60; f < 80; ++f) a[f * 3 + 2] = 1;   // speaker 2 only in overlap
  const auto masks = speakerMasks(a);
  EXPECT_EQ(masks[0][40], 1);
  EXPECT_EQ(masks[0][55], 0);  // overlapped frames leave a speaker with enough clean ones
  EXPECT_EQ(masks[1][55], 0);
  EXPECT_EQ(masks[1][110], 1);
  EXPECT_EQ(masks[2][70], 1);  // never alone: keeps its plain activity
  EXPECT_EQ(masks[2][90], 0);
}

// Two passes in long double: mean first, then the weighted spread around it.
std::vector<double> Reference(const std::vector<float>& trunk, int64_t t_len, size_t b,
                              const std::vector<double>& mask, const Head& h) {
  std::vector<long double> stats(kPooled);
  std::vector<long double> w(static_cast<size_t>(t_len));
  long double s1 = 0, s2 = 0;
  for (int64_t t = 0; t < t_len; ++t) {
    // The frame is picked in float arithmetic, as in poolWeighted. Another precision could floor
    // to a neighbouring frame and compare different weights.
    const int frame =
        t_len == kChunkFrames
            ? static_cast<int>(t)
            : std::min(static_cast<int>(std::floor(static_cast<float>(kChunkFrames) / t_len * t)),
                       kChunkFrames - 1);
    w[t] = mask[frame];
    s1 += w[t];
    s2 += w[t] * w[t];
  }
  // Added after the loop, so that s2 holds the plain sum of squares and s1 carries the same small
  // term as the pooled version.
  s1 += 1e-8L;
  for (int f = 0; f < kTrunkFeatures; ++f) {
    const float* x = &trunk[(b * kTrunkFeatures + f) * t_len];
    long double mu = 0;
    for (int64_t t = 0; t < t_len; ++t) mu += w[t] * x[t];
    mu /= s1;
    long double spread = 0;
    // Summing squared distances from a finished mean avoids the cancellation that the one-pass
    // formula is exposed to, which makes this a useful yardstick.
    for (int64_t t = 0; t < t_len; ++t) spread += w[t] * (x[t] - mu) * (x[t] - mu);
    stats[f] = mu;
    stats[kTrunkFeatures + f] = std::sqrt(spread / (s1 - s2 / s1 + 1e-8L));
  }
  std::vector<double> e(kEmbeddingSize);
  for (int k = 0; k < kEmbeddingSize; ++k) {
    long double sum = h.b[k];
    for (int l = 0; l < kPooled; ++l) sum += stats[l] * h.w[static_cast<size_t>(k) * kPooled + l];
    e[k] = static_cast<double>(sum);
  }
  return e;
}

TEST(Pool, MatchesTwoPassReference) {
  std::mt19937_64 rng(21);
  const Head head = RandomHead(rng);
  std::normal_distribution<double> n01;
  std::bernoulli_distribution coin(0.4);
  // A length of 125 exercises the mapping from time steps to mask frames; kChunkFrames takes the
  // branch where step and frame are the same.
  for (int64_t t_len : {int64_t{125}, int64_t{kChunkFrames}}) {
    SCOPED_TRACE(t_len);
    const size_t batch = 2;
    std::vector<float> trunk(batch * kTrunkFeatures * t_len);
    // The offset of 2 gives means well away from zero, so the subtraction inside the one-pass
    // variance has something to cancel.
    for (float& v : trunk) v = static_cast<float>(2 + n01(rng));
    std::vector<std::vector<std::vector<double>>> masks(
        batch, std::vector<std::vector<double>>(kLocalSpeakers, std::vector<double>(kChunkFrames)));
    for (auto& chunk : masks) {
      for (auto& m : chunk) {
        for (double& v : m) v = coin(rng);
      }
    }
    std::fill(masks[1][2].begin(), masks[1][2].end(), 0.0);  // a silent local speaker
    const auto emb = poolWeighted(trunk, t_len, masks, head);
    ASSERT_EQ(emb.size(), batch);
    for (size_t b = 0; b < batch; ++b) {
      for (int s = 0; s < kLocalSpeakers; ++s) {
        const std::vector<double> want = Reference(trunk, t_len, b, masks[b][s], head);
        for (int k = 0; k < kEmbeddingSize; ++k) {
          // The tolerance is absolute near zero and grows with the size of the expected value.
          ASSERT_NEAR(emb[b][s][k], want[k], 1e-9 * (1 + std::abs(want[k]))) << b << s << k;
        }
      }
    }
    // Exact equality is intended: with zero weights every statistic is zero, the head's products
    // add nothing, and only the bias remains.
    EXPECT_EQ(emb[1][2], head.b);
  }
}

// The installer splits a speaker network into a trunk and its head; the
// diarizer's pooling over every frame (all weights 1) and the head must give
// back the whole network's embedding. Both networks run in ONNX Runtime.
TEST(Pool, SplitNetworkGivesTheWholeNetworksEmbedding) {
  ort::LoadTestShim();
  const std::string fixtures = SLOGAR_BINARY_DIR "/fixtures/diarize/";
  for (const std::string net : {"resnet_gemm", "resnet_centred", "tone"}) {
    SCOPED_TRACE(net);
    std::string full_bytes, trunk_bytes, head_bytes;
    ASSERT_TRUE(win::ReadFile(fixtures + "full/" + net + ".onnx", &full_bytes).ok());
    ASSERT_TRUE(win::ReadFile(fixtures + "split/" + net + "/embedding.onnx", &trunk_bytes).ok());
    ASSERT_TRUE(win::ReadFile(fixtures + "split/" + net + "/embedding_head.npz", &head_bytes).ok());
    ort::Session full, trunk;
    ASSERT_TRUE(ort::NewSession(full_bytes, 1, &full).ok());
    ASSERT_TRUE(ort::NewSession(trunk_bytes, 1, &trunk).ok());
    Head head;
    ASSERT_TRUE(loadHead(head_bytes, &head).ok());

    constexpr int64_t kBatch = 2, kFrames = 998;
    std::mt19937 rng(5);
    std::vector<float> feats(kBatch * kFrames * 80);
    // Gives values from -1000 / 400 = -2.5 to 1000 / 400 = 2.5 in steps of 0.0025, drawn straight
    // from the seeded generator without a library distribution.
    for (float& v : feats) v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 400;
    const ort::Tensor in{.F32 = feats, .Shape = {kBatch, kFrames, 80}};
    std::vector<ort::Output> whole, frames;
    ASSERT_TRUE(full.Run({&in, 1}, &whole).ok());
    ASSERT_TRUE(trunk.Run({&in, 1}, &frames).ok());
    ASSERT_EQ(whole[0].Shape, (std::vector<int64_t>{kBatch, kEmbeddingSize}));
    ASSERT_EQ(frames[0].Shape.size(), 4u);
    // The two middle dimensions together are the features. As the values lie row by row,
    // poolWeighted can read the four-dimensional output as [batch][kTrunkFeatures][time] without
    // moving anything, with the last dimension as t_len.
    EXPECT_EQ(frames[0].Shape[1] * frames[0].Shape[2], kTrunkFeatures);

    // Equal weights reduce the pooling to plain statistics over all time steps and make the choice
    // of mask frame irrelevant, so the three speakers of a chunk must all get the whole network's
    // embedding.
    const std::vector<std::vector<std::vector<double>>> ones(
        kBatch,
        std::vector<std::vector<double>>(kLocalSpeakers, std::vector<double>(kChunkFrames, 1)));
    const auto emb = poolWeighted(frames[0].F32, frames[0].Shape[3], ones, head);
    double largest = 0;
    for (int64_t b = 0; b < kBatch; ++b) {
      for (int s = 0; s < kLocalSpeakers; ++s) {
        for (int k = 0; k < kEmbeddingSize; ++k) {
          const double want = whole[0].F32[b * kEmbeddingSize + k];
          largest = std::max(largest, std::abs(want));
          // Looser than the reference test because the expected values come from the network as
          // floats.
          ASSERT_NEAR(emb[b][s][k], want, 1e-5) << b << " " << s << " " << k;
        }
      }
    }
    EXPECT_GT(largest, 0.1);  // the comparison is not between zeros
  }
}

}  // namespace
}  // namespace diarize
