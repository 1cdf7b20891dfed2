#include "diarize/cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "win/files.h"

namespace diarize {
namespace {

using Scores = std::vector<std::vector<double>>;

// Every triple of distinct speakers in ascending order; a later one wins only
// when strictly larger.
Assignment BruteForce(const Scores& s) {
  const int k = static_cast<int>(s[0].size());
  double top = -std::numeric_limits<double>::infinity();
  Assignment best = {kNoSpeaker, kNoSpeaker, kNoSpeaker};
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      for (int l = 0; l < k; ++l) {
        if (i == j || i == l || j == l) continue;
        const double sum = s[0][i] + s[1][j] + s[2][l];
        if (sum > top) {
          top = sum;
          best = {i, j, l};
        }
      }
    }
  }
  return best;
}

TEST(Assignment, PrunedEqualsBruteForceWithTiesAndNaN) {
  std::mt19937_64 rng(99);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 3; k <= 8; ++k) {
    for (int round = 0; round < 3000; ++round) {
      Scores s(3, std::vector<double>(static_cast<size_t>(k)));
      const int nan_share = static_cast<int>(rng() % 4);  // 0 … 3 in 8
      for (auto& row : s) {
        for (double& v : row) {
          v = static_cast<int>(rng() % 8) < nan_share ? nan : 0.5 * static_cast<double>(rng() % 5);
        }
      }
      SCOPED_TRACE(testing::Message() << "K=" << k << " round " << round);
      const Assignment got = bestAssignment(s);
      ASSERT_EQ(got, BruteForce(s));
      if (got[0] >= 0) {
        EXPECT_TRUE(got[0] != got[1] && got[0] != got[2] && got[1] != got[2]);
      }
    }
  }
}

TEST(Assignment, SmallSpeakerCounts) {
  const int N = kNoSpeaker;
  struct Case {
    const char* name;
    Scores s;
    Assignment want;
  };
  const Case cases[] = {
      {"K=0", {{}, {}, {}}, {N, N, N}},
      {"K=1 largest", {{1.0}, {1.5}, {1.2}}, {N, 0, N}},
      {"K=1 first of equals", {{1.5}, {1.0}, {1.5}}, {0, N, N}},
      {"K=2 example", {{1.9, 1.0}, {1.8, 1.2}, {1.0, 1.0}}, {0, 1, N}},
      {"K=2 all equal: first order", {{1, 1}, {1, 1}, {1, 1}}, {0, 1, N}},
      {"K=2 order 2", {{5, 0}, {0, 0}, {0, 5}}, {0, N, 1}},
      {"K=2 order 3", {{0, 0}, {5, 0}, {0, 5}}, {N, 0, 1}},
      {"K=2 order 4", {{0, 5}, {5, 0}, {0, 0}}, {1, 0, N}},
      {"K=2 order 5", {{0, 5}, {0, 0}, {5, 0}}, {1, N, 0}},
      {"K=2 order 6", {{0, 0}, {0, 5}, {5, 0}}, {N, 1, 0}},
      {"K=3 all NaN", Scores(3, std::vector<double>(3, std::nan(""))), {N, N, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bestAssignment(c.s), c.want);
  }
}

Activity Alone(int local_a, int local_b) {
  Activity a(kChunkFrames * kLocalSpeakers, 0.0f);
  for (int f = 0; f < kChunkFrames; ++f) a[f * 3 + (f < 300 ? local_a : local_b)] = 1;
  return a;
}

TEST(Cluster, OneTrainingEmbeddingIsTheOnlySpeaker) {
  PLDA unused;
  std::vector<double> e(kEmbeddingSize, 0.5);
  Activity a(kChunkFrames * kLocalSpeakers, 0.0f);
  for (int f = 0; f < 200; ++f) a[f * 3] = 1;  // only local speaker 0 has enough frames
  const Clustering c = cluster(unused, {{e, e, e}, {e, e, e}}, {a, Activity(a.size(), 0.0f)},
                               0.6, 0.07, 0.8, 0.2);
  ASSERT_EQ(c.centroids.size(), 1u);
  EXPECT_EQ(c.centroids[0], e);
  EXPECT_EQ(c.assignment, (std::vector<Assignment>{{0, 0, 0}, {0, 0, 0}}));
}

TEST(Cluster, SeparatesTwoPlantedSpeakers) {
  const std::string dir = SLOGAR_BINARY_DIR "/fixtures/diarize/model/";
  std::string xvec, plda_bytes;
  ASSERT_TRUE(win::ReadFile(dir + "xvec_transform.npz", &xvec).ok());
  ASSERT_TRUE(win::ReadFile(dir + "plda.npz", &plda_bytes).ok());
  PLDA plda;
  ASSERT_TRUE(loadPLDA(xvec, plda_bytes, kPldaDim, &plda).ok());

  std::mt19937_64 rng(5);
  std::normal_distribution<double> n01;
  std::vector<double> a(kEmbeddingSize), b(kEmbeddingSize);
  for (int i = 0; i < kEmbeddingSize; ++i) {
    a[i] = n01(rng);
    b[i] = n01(rng);
  }
  auto near = [&](const std::vector<double>& v) {
    std::vector<double> out = v;
    for (double& x : out) x += 0.05 * n01(rng);
    return out;
  };
  const std::vector<double> zero(kEmbeddingSize, 0.0);
  std::vector<ChunkEmbeddings> emb;
  std::vector<Activity> seg;
  for (int c = 0; c < 12; ++c) {
    // Chunks alternate which local slot holds which person.
    if (c % 2 == 0) {
      emb.push_back({near(a), near(b), zero});
      seg.push_back(Alone(0, 1));
    } else {
      emb.push_back({near(b), zero, near(a)});
      seg.push_back(Alone(0, 2));
    }
  }
  const Clustering c = cluster(plda, emb, seg, 0.6, 0.07, 0.8, 0.2);
  ASSERT_EQ(c.centroids.size(), 2u);
  const int sa = c.assignment[0][0];
  const int sb = c.assignment[0][1];
  EXPECT_NE(sa, sb);
  for (size_t i = 0; i < emb.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(c.assignment[i], (Assignment{sa, sb, kNoSpeaker}));
    } else {
      EXPECT_EQ(c.assignment[i], (Assignment{sb, kNoSpeaker, sa}));
    }
  }
}

}  // namespace
}  // namespace diarize
