/*
 * Tests centroidAHC against Direct, a slow but simple clustering that rescans every pair before
 * each merge. Labels are compared exactly, not up to renaming, so both must choose the same pairs,
 * break ties alike and keep the active list in the same order. Random inputs come from fixed
 * seeds: grid points to force ties, then unit vectors for general positions.
 */
#include "diarize/ahc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace diarize {
namespace {

// Sums in index order, as the tested code does, so that both sides compare identical doubles.
double Dist2(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// The plain form: scan every pair of the active list for each merge.
std::vector<int> Direct(const std::vector<std::vector<double>>& points, double threshold,
                        size_t stop_at = 1) {
  const size_t n = points.size();
  if (n == 0) return {};
  if (n == 1) return {0};
  struct Cluster {
    std::vector<double> centroid;
    double size;
    std::vector<size_t> members;
  };
  std::vector<Cluster> clusters;
  std::vector<size_t> active;
  for (size_t i = 0; i < n; ++i) {
    clusters.push_back({points[i], 1, {i}});
    active.push_back(i);
  }
  while (active.size() > stop_at) {
    double best = std::numeric_limits<double>::infinity();
    size_t bl = 0, bm = 0;
    for (size_t l = 0; l < active.size(); ++l) {
      for (size_t m = l + 1; m < active.size(); ++m) {
        const double d = Dist2(clusters[active[l]].centroid, clusters[active[m]].centroid);
        // Strictly less, so among equal distances the first pair in list order stays, the tie rule
        // centroidAHC must match.
        if (d < best) {
          best = d;
          bl = l;
          bm = m;
        }
      }
    }
    if (best > threshold * threshold) break;
    const Cluster& a = clusters[active[bl]];
    const Cluster& b = clusters[active[bm]];
    // The weighted mean is written with the same operations as in centroidAHC; another order could
    // round differently and change a later tie. Everything needed from `a` and `b` is copied
    // before push_back below, which may reallocate `clusters` and leave both references dangling.
    Cluster c{std::vector<double>(a.centroid.size()), a.size + b.size, a.members};
    for (size_t i = 0; i < c.centroid.size(); ++i) {
      c.centroid[i] = (a.centroid[i] * a.size + b.centroid[i] * b.size) / (a.size + b.size);
    }
    c.members.insert(c.members.end(), b.members.begin(), b.members.end());
    // The later position goes first: bm > bl, so erasing it leaves bl pointing at the same entry.
    active.erase(active.begin() + static_cast<long>(bm));
    active.erase(active.begin() + static_cast<long>(bl));
    clusters.push_back(std::move(c));
    active.push_back(clusters.size() - 1);
  }
  std::vector<int> labels(n);
  for (size_t p = 0; p < active.size(); ++p) {
    for (size_t member : clusters[active[p]].members) labels[member] = static_cast<int>(p);
  }
  return labels;
}

TEST(Ahc, SmallCases) {
  EXPECT_TRUE(centroidAHC({}, 0.6).empty());
  EXPECT_EQ(centroidAHC({{1, 0}}, 0.6), (std::vector<int>{0}));
  // Identical unit vectors merge; the distant one stays alone and keeps its
  // place at the front of the active list.
  EXPECT_EQ(centroidAHC({{0, 1}, {1, 0}, {1, 0}}, 0.6), (std::vector<int>{0, 1, 1}));
  // 0.7 apart: never merged at 0.6.
  EXPECT_EQ(centroidAHC({{0, 0}, {0.7, 0}}, 0.6), (std::vector<int>{0, 1}));
}

TEST(Ahc, LazyFormEqualsDirectFormWithTies) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 2 + rng() % 50;
    const size_t dim = 1 + rng() % 4;
    // Points on a coarse grid, with repeats: many equal distances.
    std::vector<std::vector<double>> points(n, std::vector<double>(dim));
    for (auto& p : points) {
      for (double& v : p) v = 0.25 * static_cast<double>(rng() % 6);
    }
    for (size_t i = 0; i < n / 5; ++i) points[rng() % n] = points[rng() % n];
    // Thresholds are multiples of the grid step, so distances can equal them exactly: points 0.25
    // apart at threshold 0.25 give 0.0625 on both sides and must merge.
    const double threshold = 0.25 * static_cast<double>(1 + rng() % 8);
    SCOPED_TRACE(testing::Message() << "round " << round << " n=" << n << " t=" << threshold);
    ASSERT_EQ(centroidAHC(points, threshold), Direct(points, threshold));
    // Cut by a cluster count instead, with and without the threshold.
    const size_t count = 1 + rng() % 6;
    SCOPED_TRACE(testing::Message() << "clusters " << count);
    ASSERT_EQ(centroidAHC(points, threshold, count), Direct(points, threshold, count));
    // An infinite threshold stays infinite when squared, so only the cluster count ends the
    // merging.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<int> cut = centroidAHC(points, inf, count);
    ASSERT_EQ(cut, Direct(points, inf, count));
    // Labels are positions in the final active list, so the largest plus one is the number of
    // clusters; with n = 3 and count = 5 nothing merges and it is 3.
    EXPECT_EQ(*std::max_element(cut.begin(), cut.end()) + 1, static_cast<int>(std::min(count, n)));
  }
}

TEST(Ahc, RandomUnitVectorsAgree) {
  std::mt19937_64 rng(8);
  std::normal_distribution<double> n01;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<double>> points(120, std::vector<double>(16));
    for (auto& p : points) {
      double norm = 0;
      for (double& v : p) {
        v = n01(rng);
        norm += v * v;
      }
      for (double& v : p) v /= std::sqrt(norm);
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(centroidAHC(points, 1.2), Direct(points, 1.2));
  }
}

}  // namespace
}  // namespace diarize
