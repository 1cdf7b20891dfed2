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

// Sums that differ by less than their rounding are equal, and the earlier
// triple wins even when one of its columns is not among a row's three best.
TEST(Assignment, NearTiesGoToTheFirstTripleAsInTheFullSearch) {
  const double below2 = std::nextafter(2.0, 0.0);  // 2 − 2⁻⁵²: 2 − x + 2 + 2 rounds to 6
  const Scores crafted[] = {
      {{below2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}},
      {{2, 2, 2, 2, below2}, {below2, 2, 2, 2, 2}, {2, 2, below2, 2, 2}},
      {{1e-300, 0, 0, 0}, {0, 0, 0, 1e-300}, {0, 0, 0, 0}},
  };
  for (const Scores& s : crafted) {
    SCOPED_TRACE(testing::Message() << s[0][0] << " " << s[1][0]);
    EXPECT_EQ(bestAssignment(s), BruteForce(s));
  }
  EXPECT_EQ(bestAssignment(crafted[0]), (Assignment{0, 1, 2}));

  // Rows of a few values, each moved by a few units in the last place.
  std::mt19937_64 rng(7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double bases[] = {2.0, 1.5, 1e-3, 0.0, -1.0, 3.0};
  for (int k = 3; k <= 7; ++k) {
    for (int round = 0; round < 4000; ++round) {
      Scores s(3, std::vector<double>(static_cast<size_t>(k)));
      for (auto& row : s) {
        for (double& v : row) {
          if (rng() % 16 == 0) {
            v = nan;
            continue;
          }
          v = bases[rng() % 3 + (round % 2) * 3];
          for (int step = static_cast<int>(rng() % 7) - 3; step != 0; step += step > 0 ? -1 : 1)
            v = std::nextafter(v, step > 0 ? 10.0 : -10.0);
        }
      }
      SCOPED_TRACE(testing::Message() << "K=" << k << " round " << round);
      ASSERT_EQ(bestAssignment(s), BruteForce(s));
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
  const Clustering c = cluster(unused, {{e, e, e}, {e, e, e}}, {a, Activity(a.size(), 0.0f)}, 0.6,
                               0.07, 0.8, 0.2, 0);
  ASSERT_EQ(c.centroids.size(), 1u);
  EXPECT_EQ(c.centroids[0], e);
  EXPECT_EQ(c.assignment, (std::vector<Assignment>{{0, 0, 0}, {0, 0, 0}}));
}

PLDA FixturePlda() {
  const std::string dir = SLOGAR_BINARY_DIR "/fixtures/diarize/model/";
  std::string xvec, plda_bytes;
  EXPECT_TRUE(win::ReadFile(dir + "xvec_transform.npz", &xvec).ok());
  EXPECT_TRUE(win::ReadFile(dir + "plda.npz", &plda_bytes).ok());
  PLDA plda;
  EXPECT_TRUE(loadPLDA(xvec, plda_bytes, kPldaDim, &plda).ok());
  return plda;
}

// Twelve chunks of two people: even chunks hold a in local slot 0 and b in
// slot 1, odd chunks b in slot 0 and a in slot 2; the unused slot is zeros.
// b = a + `apart` × a random direction, every embedding with a little noise.
struct Planted {
  std::vector<ChunkEmbeddings> emb;
  std::vector<Activity> seg;
};
Planted TwoPeople(double apart, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n01;
  std::vector<double> a(kEmbeddingSize), b(kEmbeddingSize);
  for (int i = 0; i < kEmbeddingSize; ++i) a[i] = n01(rng) / 16;  // about unit length
  for (int i = 0; i < kEmbeddingSize; ++i) b[i] = a[i] + apart * n01(rng) / 16;
  auto near = [&](const std::vector<double>& v) {
    std::vector<double> out = v;
    for (double& x : out) x += 0.003 * n01(rng);
    return out;
  };
  const std::vector<double> zero(kEmbeddingSize, 0.0);
  Planted p;
  for (int c = 0; c < 12; ++c) {
    if (c % 2 == 0) {
      p.emb.push_back({near(a), near(b), zero});
      p.seg.push_back(Alone(0, 1));
    } else {
      p.emb.push_back({near(b), zero, near(a)});
      p.seg.push_back(Alone(0, 2));
    }
  }
  return p;
}

// Checks that chunk slots follow the planted people; returns a's speaker.
int ExpectPlanted(const Clustering& c) {
  const int sa = c.assignment[0][0];
  const int sb = c.assignment[0][1];
  EXPECT_NE(sa, sb);
  for (size_t i = 0; i < c.assignment.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(c.assignment[i][0], sa);
      EXPECT_EQ(c.assignment[i][1], sb);
    } else {
      EXPECT_EQ(c.assignment[i][0], sb);
      EXPECT_EQ(c.assignment[i][2], sa);
    }
  }
  return sa;
}

TEST(Cluster, SeparatesTwoPlantedSpeakers) {
  const Planted p = TwoPeople(10, 5);
  const Clustering c = cluster(FixturePlda(), p.emb, p.seg, 0.6, 0.07, 0.8, 0.2, 0);
  ASSERT_EQ(c.centroids.size(), 2u);
  ExpectPlanted(c);
  // A count the clustering agrees with changes nothing.
  const Clustering told = cluster(FixturePlda(), p.emb, p.seg, 0.6, 0.07, 0.8, 0.2, 2);
  EXPECT_EQ(told.assignment, c.assignment);
  EXPECT_EQ(told.centroids, c.centroids);
}

TEST(Cluster, SpeakerCountSplitsWhatTheFirstPassJoined) {
  // Close enough for the first pass to join them: one speaker for VBx.
  Planted p = TwoPeople(0.4, 6);
  const PLDA plda = FixturePlda();
  const Clustering free = cluster(plda, p.emb, p.seg, 0.6, 0.07, 0.8, 0.2, 0);
  ASSERT_EQ(free.centroids.size(), 1u);
  const Clustering one = cluster(plda, p.emb, p.seg, 0.6, 0.07, 0.8, 0.2, 1);
  EXPECT_EQ(one.assignment, free.assignment);

  // One more chunk holds a in two slots: each slot takes its best speaker,
  // with no rule that they differ.
  p.emb.push_back({p.emb[0][0], p.emb[1][2], p.emb[0][2]});
  p.seg.push_back(Alone(0, 1));
  const Clustering two = cluster(plda, p.emb, p.seg, 0.6, 0.07, 0.8, 0.2, 2);
  ASSERT_EQ(two.centroids.size(), 2u);
  const int sa =
      ExpectPlanted(Clustering{{two.assignment.begin(), two.assignment.end() - 1}, two.centroids});
  EXPECT_EQ(two.assignment.back()[0], sa);
  EXPECT_EQ(two.assignment.back()[1], sa);

  // More people than clean embeddings: as many speakers as embeddings.
  const Clustering many = cluster(plda, {p.emb[0]}, {p.seg[0]}, 0.6, 0.07, 0.8, 0.2, 5);
  EXPECT_EQ(many.centroids.size(), 2u);
  EXPECT_NE(many.assignment[0][0], many.assignment[0][1]);

  // A silent chunk has no speaker.
  const Clustering silent =
      cluster(plda, {p.emb[0], p.emb[1]}, {p.seg[0], Activity(p.seg[0].size(), 0.0f)}, 0.6, 0.07,
              0.8, 0.2, 3);
  EXPECT_EQ(silent.assignment[1], (Assignment{kNoSpeaker, kNoSpeaker, kNoSpeaker}));
}

}  // namespace
}  // namespace diarize
