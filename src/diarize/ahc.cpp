#include "diarize/ahc.h"

#include <algorithm>
#include <limits>

namespace diarize {
namespace {

double Dist2(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace

std::vector<int> centroidAHC(const std::vector<std::vector<double>>& points, double threshold,
                             size_t clusters) {
  const size_t n = points.size();
  if (n == 0) return {};
  if (n == 1) return {0};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const size_t ids = 2 * n - 1;
  std::vector<std::vector<double>> centroid(ids);
  std::vector<double> size(ids, 1.0);
  std::vector<size_t> parent(ids, ids);
  std::vector<double> best(ids, kInf);
  std::vector<size_t> partner(ids, ids);
  std::vector<char> stale(ids, 0);
  std::vector<size_t> active(n);
  for (size_t i = 0; i < n; ++i) {
    centroid[i] = points[i];
    active[i] = i;
  }
  // The first nearest cluster after position p.
  auto search = [&](size_t p) {
    const size_t id = active[p];
    best[id] = kInf;
    partner[id] = ids;
    for (size_t q = p + 1; q < active.size(); ++q) {
      const double d = Dist2(centroid[id], centroid[active[q]]);
      if (d < best[id]) {
        best[id] = d;
        partner[id] = active[q];
      }
    }
    stale[id] = 0;
  };
  for (size_t p = 0; p < n; ++p) search(p);

  const double limit = threshold * threshold;
  size_t next = n;
  while (active.size() > std::max<size_t>(clusters, 1)) {
    size_t top = 0;
    while (true) {
      top = 0;
      for (size_t p = 1; p < active.size(); ++p) {
        if (best[active[p]] < best[active[top]]) top = p;
      }
      if (!stale[active[top]]) break;
      search(top);
    }
    const size_t l = active[top];
    const size_t m = partner[l];
    if (!(best[l] <= limit) || m == ids) break;

    const size_t c = next++;
    const double total = size[l] + size[m];
    centroid[c].resize(centroid[l].size());
    for (size_t i = 0; i < centroid[c].size(); ++i) {
      centroid[c][i] = (centroid[l][i] * size[l] + centroid[m][i] * size[m]) / total;
    }
    size[c] = total;
    parent[l] = parent[m] = c;
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](size_t id) { return id == l || id == m; }),
        active.end());
    for (size_t id : active) {
      if (partner[id] == l || partner[id] == m) stale[id] = 1;
      const double d = Dist2(centroid[id], centroid[c]);
      // The new cluster is last, so it wins only when strictly nearer; a
      // stale bound beaten strictly is the exact minimum again.
      if (d < best[id]) {
        best[id] = d;
        partner[id] = c;
        stale[id] = 0;
      }
    }
    active.push_back(c);
    best[c] = kInf;
    partner[c] = ids;
    stale[c] = 0;
    centroid[l].clear();
    centroid[l].shrink_to_fit();
    centroid[m].clear();
    centroid[m].shrink_to_fit();
  }

  std::vector<int> label(ids, -1);
  for (size_t p = 0; p < active.size(); ++p) label[active[p]] = static_cast<int>(p);
  for (size_t id = next; id-- > 0;) {
    if (label[id] < 0) label[id] = label[parent[id]];
  }
  return {label.begin(), label.begin() + static_cast<long>(n)};
}

}  // namespace diarize
