#include <algorithm>
#include <cmath>
#include <limits>

#include "diarize/cluster.h"

namespace diarize {
namespace {

// How far below a row's third-best score a column must lie before no
// rounding of a three-term sum can bring it level with a triple of better
// columns. Sums of values up to m in size are each off by less than
// 2.5·ε·m, so two of them by less than 5·ε·m; twice that is kept as the
// margin. Infinite for infinite scores: then nothing is left out.
double Margin(const std::vector<std::vector<double>>& s) {
  double m = 0;
  for (const auto& row : s) {
    for (double v : row) {
      if (!std::isnan(v)) m = std::max(m, std::abs(v));
    }
  }
  return 10 * std::numeric_limits<double>::epsilon() * m +
         4 * std::numeric_limits<double>::denorm_min();
}

// Speakers that can appear in a best triple for one local speaker: every
// non-NaN column scoring at least the row's third-best score less `margin`.
// A lower column never appears in a best triple: one of the three better
// ones is always free and gives a sum that stays strictly larger after
// rounding. A column just below the third best is kept, because its sum can
// round to the same value (2 − 2⁻⁵² + 2 + 2 and 2 + 2 + 2 both give 6) and
// the earlier of two equal triples wins.
std::vector<int> Candidates(const std::vector<double>& row, double margin) {
  std::vector<double> values;
  for (double v : row) {
    if (!std::isnan(v)) values.push_back(v);
  }
  double floor = -std::numeric_limits<double>::infinity();
  if (values.size() > 3 && std::isfinite(margin)) {
    std::nth_element(values.begin(), values.begin() + 2, values.end(), std::greater<>());
    floor = values[2] - margin;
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
  const double margin = Margin(s);
  const std::vector<int> c0 = Candidates(s[0], margin), c1 = Candidates(s[1], margin),
                         c2 = Candidates(s[2], margin);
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
