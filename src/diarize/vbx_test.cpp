/*
 * Checks the clustering in three ways: against a plain-loop version of the same inference on
 * random data, against small cases whose result is known exactly, and against stored arrays from
 * fixture files. Literal takes its starting responsibilities from softmaxRow, so the comparison
 * with it covers the iterations, while softmaxRow has a test of its own. Sizes are asserted before
 * elements are compared, because the loops index both sides by the same bounds.
 */
#include "diarize/vbx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "diarize/npz.h"
#include "win/files.h"

namespace diarize {
namespace {

// Copies a two-dimensional array into nested vectors through at(i, j), so the result does not
// depend on how the array lays out its data.
std::vector<std::vector<double>> Rows(const npyArray& a) {
  std::vector<std::vector<double>> rows(static_cast<size_t>(a.rows()));
  for (int64_t i = 0; i < a.rows(); ++i) {
    for (int64_t j = 0; j < a.cols(); ++j) rows[i].push_back(a.at(i, j));
  }
  return rows;
}

// The inference step by step as written: rows of vectors, every sum a loop.
VbResult Literal(const std::vector<std::vector<double>>& x, const std::vector<double>& phi,
                 std::vector<std::vector<double>> gamma, double fa, double fb, double tolerance,
                 int max_iters) {
  // k comes from the first row, so gamma must hold at least one row.
  const size_t n = x.size(), k = gamma[0].size(), d = phi.size();
  auto priors = [&] {
    std::vector<double> pi(k, 0.0);
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < k; ++c) pi[c] += gamma[i][c];
    }
    double total = 0;
    for (double p : pi) total += p;
    for (double& p : pi) p /= total;
    return pi;
  };
  // The first priors come from the starting responsibilities, before any update, just as in
  // vbInference.
  std::vector<double> pi = priors();
  std::vector<std::vector<double>> rho(n, std::vector<double>(d));
  std::vector<double> g(n);
  for (size_t i = 0; i < n; ++i) {
    double sq = 0;
    for (size_t j = 0; j < d; ++j) {
      rho[i][j] = x[i][j] * std::sqrt(std::max(phi[j], 0.0));
      sq += x[i][j] * x[i][j];
    }
    g[i] = -0.5 * (sq + static_cast<double>(d) * std::log(2 * std::numbers::pi));
  }
  double previous = 0;
  for (int iter = 0; iter < max_iters; ++iter) {
    // alpha is copied from inv_l only for its k × d shape; both are filled below.
    std::vector<std::vector<double>> inv_l(k, std::vector<double>(d)), alpha = inv_l;
    for (size_t c = 0; c < k; ++c) {
      double s = 0;
      for (size_t i = 0; i < n; ++i) s += gamma[i][c];
      for (size_t j = 0; j < d; ++j) {
        inv_l[c][j] = 1 / (fa / fb * s * phi[j] + 1);
        double sum = 0;
        for (size_t i = 0; i < n; ++i) sum += gamma[i][c] * rho[i][j];
        alpha[c][j] = fa / fb * inv_l[c][j] * sum;
      }
    }
    double bound = 0;
    for (size_t i = 0; i < n; ++i) {
      std::vector<double> ell(k);
      double m = -std::numeric_limits<double>::infinity();
      for (size_t c = 0; c < k; ++c) {
        double dot = 0, quad = 0;
        for (size_t j = 0; j < d; ++j) {
          dot += rho[i][j] * alpha[c][j];
          quad += (inv_l[c][j] + alpha[c][j] * alpha[c][j]) * phi[j];
        }
        ell[c] = fa * (dot - 0.5 * quad + g[i]) + std::log(pi[c] + 1e-8);
        // The running maximum starts at minus infinity so that the first cluster replaces it,
        // whatever its sign.
        m = std::max(m, ell[c]);
      }
      double sum = 0;
      for (size_t c = 0; c < k; ++c) sum += std::exp(ell[c] - m);
      // Folding the row sum into z makes exp(ell - z) equal to exp(ell - m) / sum, the normalised
      // form that vbInference reaches by dividing.
      const double z = m + std::log(sum);
      for (size_t c = 0; c < k; ++c) gamma[i][c] = std::exp(ell[c] - z);
      bound += z;
    }
    pi = priors();
    double reg = 0;
    for (size_t c = 0; c < k; ++c) {
      for (size_t j = 0; j < d; ++j) {
        reg += std::log(inv_l[c][j]) - inv_l[c][j] - alpha[c][j] * alpha[c][j] + 1;
      }
    }
    bound += 0.5 * fb * reg;
    // The stopping rule has to stay the same as in vbInference: if one side ran a further pass,
    // the results could differ by more than the 1e-10 allowed below.
    if (iter > 0 && bound - previous < tolerance) break;
    previous = bound;
  }
  return {gamma, pi};
}

// Runs clusterVBx and Literal on the same random data, from a single embedding with one cluster up
// to 500 embeddings with 60 clusters. The generator has a fixed seed and is shared by the cases,
// so changing or reordering a case also changes the data of those after it.
TEST(Vbx, MatrixFormMatchesLiteralLoops) {
  struct Case {
    size_t n, k, d;
  };
  const Case cases[] = {{1, 1, 3}, {40, 3, 5}, {300, 17, 128}, {500, 60, 128}};
  std::mt19937_64 rng(5);
  std::normal_distribution<double> n01;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "x" << c.k << "x" << c.d);
    std::vector<std::vector<double>> x(c.n, std::vector<double>(c.d));
    std::vector<int> labels(c.n);
    for (size_t i = 0; i < c.n; ++i) {
      labels[i] = static_cast<int>(rng() % c.k);
      // Each feature is centred on the label modulo 5, so with 17 or 60 clusters several share a
      // centre: labels 2 and 7 both lie around 2.
      for (size_t j = 0; j < c.d; ++j) x[i][j] = labels[i] % 5 + n01(rng);
    }
    // clusterVBx derives its cluster count from the largest label. Forcing k - 1 to occur makes
    // that count equal c.k even if the random labels missed it.
    labels[0] = static_cast<int>(c.k) - 1;
    std::vector<double> phi(c.d);
    // The values fall from 39.9 at j = 0 to 0.2125 at j = 127, so they stay positive for the sizes
    // used here.
    for (size_t j = 0; j < c.d; ++j) phi[j] = 40.0 / static_cast<double>(j + 1) - 0.1;
    const VbResult got = clusterVBx(labels, x, phi, 0.07, 0.8, 20);
    std::vector<std::vector<double>> gamma;
    for (int l : labels) {
      std::vector<double> row(c.k, 0.0);
      row[static_cast<size_t>(l)] = 7;
      gamma.push_back(softmaxRow(row));
    }
    // The tolerance 1e-4 repeats the one clusterVBx passes on, and the other constants repeat the
    // call above.
    const VbResult want = Literal(x, phi, gamma, 0.07, 0.8, 1e-4, 20);
    ASSERT_EQ(got.pi.size(), want.pi.size());
    for (size_t k = 0; k < c.k; ++k) ASSERT_NEAR(got.pi[k], want.pi[k], 1e-10) << k;
    ASSERT_EQ(got.gamma.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(got.gamma[i].size(), c.k);
      for (size_t k = 0; k < c.k; ++k) ASSERT_NEAR(got.gamma[i][k], want.gamma[i][k], 1e-10) << i;
    }
  }
}

TEST(Vbx, SoftmaxOfFirstPassLabel) {
  const std::vector<double> p = softmaxRow({7, 0, 0});
  // exp(7) ≈ 1096.63, so the labelled entry is 1096.63 / 1098.63 ≈ 0.99818.
  EXPECT_NEAR(p[0], std::exp(7.0) / (std::exp(7.0) + 2), 1e-15);
  EXPECT_NEAR(p[0], 0.99818, 1e-5);
  // Equal inputs go through the same arithmetic, so exact equality holds.
  EXPECT_EQ(p[1], p[2]);
}

// With one cluster each row is exp(0) / 1 and the prior is 3 / 3, so the results are exactly 1
// whatever the features, and can be compared without a tolerance.
TEST(Vbx, OneSpeakerKeepsEverything) {
  const std::vector<std::vector<double>> x = {{1, 2}, {-1, 0.5}, {0, 3}};
  const VbResult r = clusterVBx({0, 0, 0}, x, {2, 1}, 0.07, 0.8, 20);
  ASSERT_EQ(r.pi, (std::vector<double>{1}));
  for (const auto& row : r.gamma) EXPECT_EQ(row, (std::vector<double>{1}));
}

// Each fixture holds the inputs (labels, x, phi, fa, fb) and the expected gamma and pi. The limit
// of 20 iterations is written here rather than read from the file, so the stored results depend on
// it.
TEST(Vbx, MatchesIndependentNumpyRun) {
  for (const char* name : {"vbx_a.npz", "vbx_b.npz"}) {
    SCOPED_TRACE(name);
    std::string bytes;
    ASSERT_TRUE(
        win::ReadFile(std::string(SLOGAR_BINARY_DIR "/fixtures/diarize/") + name, &bytes).ok());
    npzArrays g;
    ASSERT_TRUE(readNpz(bytes, &g).ok());
    std::vector<int> labels;
    // The array data is read as floating point, so the labels are cast back to integers.
    for (double l : g["labels"].data) labels.push_back(static_cast<int>(l));
    const VbResult r =
        clusterVBx(labels, Rows(g["x"]), g["phi"].data, g["fa"].data[0], g["fb"].data[0], 20);
    const std::vector<std::vector<double>> gamma = Rows(g["gamma"]);
    ASSERT_EQ(r.gamma.size(), gamma.size());
    for (size_t n = 0; n < gamma.size(); ++n) {
      ASSERT_EQ(r.gamma[n].size(), gamma[n].size());
      for (size_t k = 0; k < gamma[n].size(); ++k) EXPECT_NEAR(r.gamma[n][k], gamma[n][k], 1e-9);
    }
    ASSERT_EQ(r.pi.size(), g["pi"].data.size());
    for (size_t k = 0; k < r.pi.size(); ++k) EXPECT_NEAR(r.pi[k], g["pi"].data[k], 1e-9);
  }
}

}  // namespace
}  // namespace diarize
