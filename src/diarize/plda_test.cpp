/*
 * Builds PLDA inputs in memory and checks the model that pldaFromArrays and loadPLDA make from
 * them. Make assembles a complete, valid set of arrays around a chosen transform and psi, and the
 * first two tests compare the result with independently derived mathematics: a closed form for a
 * diagonal transform, matrix identities for a random one. The refusal test spoils a single array
 * per case in a copy of one good set, so an expected message belongs to one defect. The last test
 * reads fixture files, which must exist in the build tree before it runs.
 */
#include "diarize/plda.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "win/files.h"

namespace diarize {
namespace {

constexpr int K = kPldaDim;

npyArray Array(std::vector<int64_t> shape, std::vector<double> data) {
  return npyArray{std::move(shape), std::move(data)};
}

std::vector<double> Fill(size_t n, double v) { return std::vector<double>(n, v); }

// A well-formed pair of files around the given T and psi.
struct Files {
  npzArrays xvec;
  npzArrays plda;
};

// Only T and psi vary. The means, the LDA matrix and mu are constants, since the callers compare
// just the transform, its psi or the error text.
Files Make(const Eigen::MatrixXd& t, const std::vector<double>& psi) {
  Files f;
  f.xvec["mean1"] = Array({kEmbeddingSize}, Fill(kEmbeddingSize, 0.1));
  f.xvec["mean2"] = Array({K}, Fill(K, -0.1));
  f.xvec["lda"] = Array({kEmbeddingSize, K}, Fill(kEmbeddingSize * K, 0.01));
  f.plda["mu"] = Array({K}, Fill(K, 0.0));
  std::vector<double> tr(K * K);
  for (int i = 0; i < K; ++i) {
    // Copied element by element because Eigen stores a matrix column by column by default, while
    // the array keeps row i at offset i * K.
    for (int j = 0; j < K; ++j) tr[i * K + j] = t(i, j);
  }
  f.plda["tr"] = Array({K, K}, tr);
  f.plda["psi"] = Array({K}, psi);
  return f;
}

std::vector<double> RandomPsi(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.5, 5.0);
  std::vector<double> psi(K);
  for (double& p : psi) p = u(rng);
  return psi;
}

TEST(Plda, DiagonalTransformHasClosedForm) {
  std::mt19937_64 rng(7);
  const std::vector<double> psi = RandomPsi(rng);
  Eigen::MatrixXd t = Eigen::MatrixXd::Zero(K, K);
  // Magnitudes start at 0.5, so no diagonal entry is zero and T can be inverted. Signs alternate
  // (0.5, -0.51, 0.52, ...) to show that only the absolute value reaches the result.
  for (int i = 0; i < K; ++i) t(i, i) = (i % 2 ? -1.0 : 1.0) * (0.5 + 0.01 * i);
  const Files f = Make(t, psi);
  PLDA p;
  const base::Error err = pldaFromArrays(f.xvec, f.plda, K, &p);
  ASSERT_TRUE(err.ok()) << err.text();

  // B v = λ W v with W = diag(1/t²), B = diag(psi/t²): λ = psi, v = |t| e.
  std::vector<int> order(K);
  for (int i = 0; i < K; ++i) order[i] = i;
  // order[i] becomes the input dimension with the i-th largest psi, the one that row i of the
  // result must come from.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return psi[a] > psi[b]; });
  for (int i = 0; i < K; ++i) {
    SCOPED_TRACE(i);
    const int j = order[i];
    EXPECT_NEAR(p.pldaPsi[i], psi[j], 1e-9);
    Eigen::VectorXd want = Eigen::VectorXd::Zero(K);
    want(j) = std::abs(t(j, j));
    const Eigen::VectorXd row = p.pldaTr.row(i).transpose();
    const double sign = row(j) < 0 ? -1 : 1;  // eigenvectors are unique up to sign
    EXPECT_LT((sign * row - want).cwiseAbs().maxCoeff(), 1e-9);
  }
  EXPECT_EQ(p.Phi().size(), static_cast<size_t>(K));
}

TEST(Plda, RandomTransformDiagonalisesBothForms) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> n01;
  Eigen::MatrixXd t = Eigen::MatrixXd::Identity(K, K);
  for (int i = 0; i < K; ++i) {
    // Dividing by the square root of K keeps the overall size of the disturbance about the same
    // for any K, so T stays near enough to the identity to be inverted.
    for (int j = 0; j < K; ++j) t(i, j) += 0.3 * n01(rng) / std::sqrt(double{K});
  }
  const std::vector<double> psi = RandomPsi(rng);
  PLDA p;
  const Files f = Make(t, psi);
  ASSERT_TRUE(pldaFromArrays(f.xvec, f.plda, K, &p).ok());

  // Both forms are rebuilt from T and psi alone: W is the inverse of TᵀT, B the inverse of Tᵀ
  // diag(1/psi) T. Dividing column c of Tᵀ by psi[c] supplies the diagonal factor.
  const Eigen::MatrixXd w = (t.transpose() * t).inverse();
  Eigen::MatrixXd tp = t.transpose();
  for (int c = 0; c < K; ++c) tp.col(c) /= psi[c];
  const Eigen::MatrixXd b = (tp * t).inverse();
  const Eigen::MatrixXd v = p.pldaTr.transpose();
  const Eigen::MatrixXd ws = (w + w.transpose()) / 2;
  EXPECT_LT((v.transpose() * ws * v - Eigen::MatrixXd::Identity(K, K)).cwiseAbs().maxCoeff(), 1e-9);
  Eigen::MatrixXd lambda = Eigen::MatrixXd::Zero(K, K);
  for (int i = 0; i < K; ++i) lambda(i, i) = p.pldaPsi[i];
  EXPECT_LT((v.transpose() * b * v - lambda).cwiseAbs().maxCoeff(), 1e-9);
  // Ascending when read backwards, so the largest psi comes first.
  EXPECT_TRUE(std::is_sorted(p.pldaPsi.rbegin(), p.pldaPsi.rend()));
}

TEST(Plda, RefusesBadFiles) {
  std::mt19937_64 rng(3);
  const Files good = Make(Eigen::MatrixXd::Identity(K, K), RandomPsi(rng));
  const char* kMissing = "plda: не все массивы найдены в файлах";
  const char* kShapes = "plda: размеры массивов не сходятся";
  const char* kPsi = "plda: psi должны быть больше нуля";
  struct Case {
    const char* name;
    const char* file;  // "x" or "p"
    const char* array;
    npyArray value;  // empty shape and data: remove the array
    const char* error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bad value sits at index 5, 0 or 9 among ones, so looking at the first element alone would
  // not pass all three cases.
  std::vector<double> neg = Fill(K, 1.0);
  neg[5] = -1;
  std::vector<double> zero = Fill(K, 1.0);
  zero[0] = 0;
  std::vector<double> with_nan = Fill(K, 1.0);
  with_nan[9] = nan;
  // "empty mean2" has shape {0} but one value, so the loop stores it instead of erasing the array,
  // and it must still count as missing. "mean2 as matrix" holds K values in two rows: the right
  // number of values does not make up for the wrong shape.
  const Case cases[] = {
      {"no psi", "p", "psi", {}, kMissing},
      {"no lda", "x", "lda", {}, kMissing},
      {"empty mean2", "x", "mean2", Array({0}, {0.0}), kMissing},
      {"tr all zeros", "p", "tr", Array({K, K}, Fill(K * K, 0.0)),
       "plda: W не обратима: матрица вырождена"},
      {"negative psi", "p", "psi", Array({K}, neg), kPsi},
      {"zero psi", "p", "psi", Array({K}, zero), kPsi},
      {"NaN psi", "p", "psi", Array({K}, with_nan), kPsi},
      {"lda too narrow", "x", "lda",
       Array({kEmbeddingSize, K - 1}, Fill(kEmbeddingSize * (K - 1), 0)), kShapes},
      {"lda too short", "x", "lda",
       Array({kEmbeddingSize - 1, K}, Fill((kEmbeddingSize - 1) * K, 0)), kShapes},
      {"mean1 short", "x", "mean1", Array({kEmbeddingSize - 1}, Fill(kEmbeddingSize - 1, 0)),
       kShapes},
      {"mean2 as matrix", "x", "mean2", Array({2, K / 2}, Fill(K, 0)), kShapes},
      {"mu short", "p", "mu", Array({K - 1}, Fill(K - 1, 0)), kShapes},
      {"psi long", "p", "psi", Array({K + 1}, Fill(K + 1, 1)), kShapes},
      {"tr not square", "p", "tr", Array({K, K - 1}, Fill(K * (K - 1), 1)), kShapes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = good;
    npzArrays& file = std::string(c.file) == "x" ? f.xvec : f.plda;
    if (c.value.shape.empty() && c.value.data.empty()) {
      file.erase(c.array);
    } else {
      file[c.array] = c.value;
    }
    PLDA p;
    EXPECT_EQ(pldaFromArrays(f.xvec, f.plda, K, &p).text(), c.error);
  }
}

TEST(Plda, LoadsFilesAndNamesTheBadOne) {
  const std::string dir = SLOGAR_BINARY_DIR "/fixtures/diarize/";
  std::string xvec, plda, junk;
  ASSERT_TRUE(win::ReadFile(dir + "model/xvec_transform.npz", &xvec).ok());
  ASSERT_TRUE(win::ReadFile(dir + "model/plda.npz", &plda).ok());
  ASSERT_TRUE(win::ReadFile(dir + "npz/notzip.npz", &junk).ok());
  PLDA p;
  const base::Error err = loadPLDA(xvec, plda, K, &p);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(std::is_sorted(p.pldaPsi.rbegin(), p.pldaPsi.rend()));
  const auto features = p.Transform({std::vector<double>(kEmbeddingSize, 0.3)});
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0].size(), static_cast<size_t>(K));

  // rfind from position 0 can match only at the very start, so this compares a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(loadPLDA(junk, plda, K, &p).text().rfind("xvec_transform.npz: не zip: ", 0), 0u);
  EXPECT_EQ(loadPLDA(xvec, junk, K, &p).text().rfind("plda.npz: не zip: ", 0), 0u);
}

}  // namespace
}  // namespace diarize
