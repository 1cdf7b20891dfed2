#include "diarize/ahc.h"

#include <algorithm>
#include <limits>

namespace diarize {
namespace {

// Squared distances from `a` to four vectors at once, each summed in index
// order: the four sums are independent, so they run side by side without
// changing a bit of any of them.
void Dist2x4(const double* a, const double* const b[4], size_t dim, double out[4]) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < dim; ++i) {
    const double d0 = a[i] - b[0][i], d1 = a[i] - b[1][i];
    const double d2 = a[i] - b[2][i], d3 = a[i] - b[3][i];
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

double Dist2(const double* a, const double* b, size_t dim) {
  double sum = 0;
  for (size_t i = 0; i < dim; ++i) {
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
  const size_t dim = points[0].size();
  const size_t ids = 2 * n - 1;
  // Centroids live in n rows of one block: a merged cluster takes the row of
  // its first part, whose centroid is no longer needed.
  std::vector<double> rows(n * dim);
  std::vector<size_t> row(ids, 0);
  std::vector<double> size(ids, 1.0);
  std::vector<size_t> parent(ids, ids);
  std::vector<double> best(ids, kInf);
  std::vector<size_t> partner(ids, ids);
  std::vector<char> stale(ids, 0);
  std::vector<size_t> active(n);
  std::vector<double> dist(n), merged(dim);
  for (size_t i = 0; i < n; ++i) {
    std::copy(points[i].begin(), points[i].end(), rows.begin() + static_cast<long>(i * dim));
    row[i] = i;
    active[i] = i;
  }
  auto centroid = [&](size_t id) { return rows.data() + row[id] * dim; };
  // dist[q] = distance from cluster `id` to active[q] for q in [from, end).
  auto distances = [&](size_t id, size_t from) {
    const double* a = centroid(id);
    size_t q = from;
    for (; q + 4 <= active.size(); q += 4) {
      const double* const b[4] = {centroid(active[q]), centroid(active[q + 1]),
                                  centroid(active[q + 2]), centroid(active[q + 3])};
      Dist2x4(a, b, dim, &dist[q]);
    }
    for (; q < active.size(); ++q) dist[q] = Dist2(a, centroid(active[q]), dim);
  };
  // The first nearest cluster after position p.
  auto search = [&](size_t p) {
    const size_t id = active[p];
    best[id] = kInf;
    partner[id] = ids;
    distances(id, p + 1);
    for (size_t q = p + 1; q < active.size(); ++q) {
      if (dist[q] < best[id]) {
        best[id] = dist[q];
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
    const double *cl = centroid(l), *cm = centroid(m);
    for (size_t i = 0; i < dim; ++i) merged[i] = (cl[i] * size[l] + cm[i] * size[m]) / total;
    row[c] = row[l];
    std::copy(merged.begin(), merged.end(), rows.begin() + static_cast<long>(row[c] * dim));
    size[c] = total;
    parent[l] = parent[m] = c;
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](size_t id) { return id == l || id == m; }),
        active.end());
    distances(c, 0);
    for (size_t q = 0; q < active.size(); ++q) {
      const size_t id = active[q];
      if (partner[id] == l || partner[id] == m) stale[id] = 1;
      // The new cluster is last, so it wins only when strictly nearer; a
      // stale bound beaten strictly is the exact minimum again.
      if (dist[q] < best[id]) {
        best[id] = dist[q];
        partner[id] = c;
        stale[id] = 0;
      }
    }
    active.push_back(c);
    best[c] = kInf;
    partner[c] = ids;
    stale[c] = 0;
  }

  std::vector<int> label(ids, -1);
  for (size_t p = 0; p < active.size(); ++p) label[active[p]] = static_cast<int>(p);
  for (size_t id = next; id-- > 0;) {
    if (label[id] < 0) label[id] = label[parent[id]];
  }
  return {label.begin(), label.begin() + static_cast<long>(n)};
}

}  // namespace diarize
