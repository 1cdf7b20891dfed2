#include "diarize/vbx.h"

#include <gtest/gtest.h>

#include <cmath>

#include "diarize/npz.h"
#include "win/files.h"

namespace diarize {
namespace {

std::vector<std::vector<double>> Rows(const npyArray& a) {
  std::vector<std::vector<double>> rows(static_cast<size_t>(a.rows()));
  for (int64_t i = 0; i < a.rows(); ++i) {
    for (int64_t j = 0; j < a.cols(); ++j) rows[i].push_back(a.at(i, j));
  }
  return rows;
}

TEST(Vbx, SoftmaxOfFirstPassLabel) {
  const std::vector<double> p = softmaxRow({7, 0, 0});
  EXPECT_NEAR(p[0], std::exp(7.0) / (std::exp(7.0) + 2), 1e-15);
  EXPECT_NEAR(p[0], 0.99818, 1e-5);
  EXPECT_EQ(p[1], p[2]);
}

TEST(Vbx, OneSpeakerKeepsEverything) {
  const std::vector<std::vector<double>> x = {{1, 2}, {-1, 0.5}, {0, 3}};
  const VbResult r = clusterVBx({0, 0, 0}, x, {2, 1}, 0.07, 0.8, 20);
  ASSERT_EQ(r.pi, (std::vector<double>{1}));
  for (const auto& row : r.gamma) EXPECT_EQ(row, (std::vector<double>{1}));
}

TEST(Vbx, MatchesIndependentNumpyRun) {
  for (const char* name : {"vbx_a.npz", "vbx_b.npz"}) {
    SCOPED_TRACE(name);
    std::string bytes;
    ASSERT_TRUE(
        win::ReadFile(std::string(SLOGAR_BINARY_DIR "/fixtures/diarize/") + name, &bytes).ok());
    npzArrays g;
    ASSERT_TRUE(readNpz(bytes, &g).ok());
    std::vector<int> labels;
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
