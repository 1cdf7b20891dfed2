#include <algorithm>
#include <cmath>
#include <limits>

#include "diarize/cluster.h"

namespace diarize {
namespace {

// Speakers that can appear in a best triple for one local speaker: every
// non-NaN column scoring at least the row's third-best score. A lower column
// never appears in a best triple, because one of the three better ones is
// always free and would give a strictly larger sum.
std::vector<int> Candidates(const std::vector<double>& row) {
  std::vector<double> values;
  for (double v : row) {
    if (!std::isnan(v)) values.push_back(v);
  }
  double floor = -std::numeric_limits<double>::infinity();
  if (values.size() > 3) {
    std::nth_element(values.begin(), values.begin() + 2, values.end(), std::greater<>());
    floor = values[2];
  }
  std::vector<int> out;
  for (size_t k = 0; k < row.size(); ++k) {
    if (!std::isnan(row[k]) && row[k] >= floor) out.push_back(static_cast<int>(k));
  }
  return out;
}

}  // namespace

Assignment bestAssignment(const std::vector<std::vector<double>>& s) {
  const int k = s.empty() ? 0 : static_cast<int>(s[0].size());
  Assignment best = {kNoSpeaker, kNoSpeaker, kNoSpeaker};
  if (k == 0) return best;
  if (k == 1) {
    int top = 0;
    for (int l = 1; l < kLocalSpeakers; ++l) {
      if (s[l][0] > s[top][0]) top = l;
    }
    best[top] = 0;
    return best;
  }
  if (k == 2) {
    static constexpr Assignment kOrders[6] = {{0, 1, kNoSpeaker}, {0, kNoSpeaker, 1},
                                              {kNoSpeaker, 0, 1}, {1, 0, kNoSpeaker},
                                              {1, kNoSpeaker, 0}, {kNoSpeaker, 1, 0}};
    double top = 0;
    for (int o = 0; o < 6; ++o) {
      double sum = 0;
      for (int l = 0; l < kLocalSpeakers; ++l) {
        if (kOrders[o][l] >= 0) sum += s[l][kOrders[o][l]];
      }
      if (o == 0 || sum > top) {
        top = sum;
        best = kOrders[o];
      }
    }
    return best;
  }
  const std::vector<int> c0 = Candidates(s[0]), c1 = Candidates(s[1]), c2 = Candidates(s[2]);
  double top = -std::numeric_limits<double>::infinity();
  for (int i : c0) {
    for (int j : c1) {
      if (j == i) continue;
      for (int l : c2) {
        if (l == i || l == j) continue;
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

}  // namespace diarize
