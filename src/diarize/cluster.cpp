/*
 * Turns per-chunk embeddings into speaker centroids and gives each chunk's local speakers an index
 * into them. Embeddings with enough solo speech form the training set; an agglomerative pass over
 * their unit-length copies supplies the starting labels for VBx, and the VBx weights average the
 * raw embeddings into centroids. If the caller's speaker count disagrees with the result, Refine
 * replaces the centroids and local speakers choose independently; otherwise bestAssignment picks
 * distinct speakers within each chunk.
 */
#include "diarize/cluster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "diarize/ahc.h"
#include "diarize/vbx.h"

namespace diarize {
namespace {

constexpr int kVbxIterations = 20;

double Norm(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

bool HasNaN(const std::vector<double>& v) {
  for (double x : v) {
    if (std::isnan(x)) return true;
  }
  return false;
}

// 2 minus the cosine distance; a zero-length vector is at distance 1.
double Score(const std::vector<double>& u, const std::vector<double>& c) {
  const double nu = Norm(u);
  const double nc = Norm(c);
  double d = 1;
  // A NaN norm passes this test, so a NaN embedding yields a NaN score, which BestCentroid then
  // skips. Otherwise the result is 1 plus the cosine: 2 for the same direction, 1 for orthogonal,
  // 0 for opposite.
  if (nu != 0 && nc != 0) {
    double dot = 0;
    for (size_t i = 0; i < u.size(); ++i) dot += u[i] * c[i];
    d = 1 - dot / (nu * nc);
  }
  return 2 - d;
}

// The centroid with the highest score, the lower one among equals; NaN never
// wins (kNoSpeaker when nothing else is left).
int BestCentroid(const std::vector<double>& u, const std::vector<std::vector<double>>& centroids) {
  int best = kNoSpeaker;
  double top = 0;
  for (size_t k = 0; k < centroids.size(); ++k) {
    const double s = Score(u, centroids[k]);
    // The first score that is not NaN is taken whatever its value, so the initial top is never
    // compared with; the strict > then keeps the lower index on ties.
    if (!std::isnan(s) && (best == kNoSpeaker || s > top)) {
      best = static_cast<int>(k);
      top = s;
    }
  }
  return best;
}

// The mean of each cluster's members; a cluster left empty keeps its
// previous centroid.
void Means(const std::vector<std::vector<double>>& points, const std::vector<int>& labels,
           std::vector<std::vector<double>>* centroids) {
  // Needs at least one point, and every label must be a valid centroid index: kNoSpeaker would
  // become a huge index after the cast.
  const size_t dim = points[0].size();
  std::vector<std::vector<double>> sums(centroids->size(), std::vector<double>(dim, 0.0));
  std::vector<double> counts(centroids->size(), 0.0);
  for (size_t e = 0; e < points.size(); ++e) {
    const size_t k = static_cast<size_t>(labels[e]);
    counts[k] += 1;
    for (size_t i = 0; i < dim; ++i) sums[k][i] += points[e][i];
  }
  for (size_t k = 0; k < sums.size(); ++k) {
    if (counts[k] == 0) continue;
    for (double& x : sums[k]) x /= counts[k];
    (*centroids)[k] = std::move(sums[k]);
  }
}

// Lloyd rounds from the first pass cut at `count` clusters: centroids are the
// means of the raw embeddings, every embedding moves to its best centroid,
// until nothing moves or 50 rounds have run.
std::vector<std::vector<double>> Refine(const std::vector<std::vector<double>>& train,
                                        const std::vector<std::vector<double>>& unit,
                                        size_t count) {
  constexpr int kRounds = 50;
  std::vector<int> labels = centroidAHC(unit, std::numeric_limits<double>::infinity(), count);
  // These start as empty vectors; Means fills in each cluster that has a member.
  std::vector<std::vector<double>> centroids(count);
  Means(train, labels, &centroids);
  for (int round = 0; round < kRounds; ++round) {
    bool moved = false;
    for (size_t e = 0; e < train.size(); ++e) {
      const int k = BestCentroid(train[e], centroids);
      if (k != labels[e]) {
        labels[e] = k;
        moved = true;
      }
    }
    // Without a move the centroids already match the labels, so another Means would change
    // nothing. After the last permitted round Means still runs, so the centroids reflect the final
    // moves.
    if (!moved) break;
    Means(train, labels, &centroids);
  }
  return centroids;
}

}  // namespace

Clustering cluster(const PLDA& plda, const std::vector<ChunkEmbeddings>& embeddings,
                   const std::vector<Activity>& segmentations, double threshold, double fa,
                   double fb, double min_active_ratio, int speakers) {
  const size_t chunks = embeddings.size();
  std::vector<std::vector<double>> train;
  for (size_t c = 0; c < chunks; ++c) {
    double alone[kLocalSpeakers] = {};
    for (int f = 0; f < kChunkFrames; ++f) {
      const float* a = &segmentations[c][f * kLocalSpeakers];
      // Activities are 0 or 1, so a sum of 1 means exactly one local speaker; silence and
      // overlapped speech do not count as solo frames.
      if (a[0] + a[1] + a[2] != 1) continue;
      for (int l = 0; l < kLocalSpeakers; ++l) alone[l] += a[l];
    }
    for (int l = 0; l < kLocalSpeakers; ++l) {
      // With a ratio of 0.2 the limit is 589 × 0.2 = 117.8, so 118 solo frames are enough and 117
      // are not.
      if (alone[l] >= kChunkFrames * min_active_ratio && !HasNaN(embeddings[c][l])) {
        train.push_back(embeddings[c][l]);
      }
    }
  }

  Clustering out;
  // One embedding or none leaves nothing to cluster: everyone, silent chunks included, becomes
  // speaker 0, and neither the PLDA nor `speakers` is consulted.
  if (train.size() < 2) {
    out.assignment.assign(chunks, Assignment{0, 0, 0});
    out.centroids.push_back(train.empty() ? std::vector<double>(kEmbeddingSize, 0.0) : train[0]);
    return out;
  }

  // Normalises a copy, because the PLDA transform and the centroid means below need the raw
  // lengths.
  std::vector<std::vector<double>> unit = train;
  for (std::vector<double>& v : unit) {
    const double n = Norm(v);
    if (n != 0) {
      for (double& x : v) x /= n;
    }
  }
  const std::vector<int> labels = centroidAHC(unit, threshold);
  const VbResult vb = clusterVBx(labels, plda.Transform(train), plda.Phi(), fa, fb, kVbxIterations);

  std::vector<size_t> alive;
  for (size_t k = 0; k < vb.pi.size(); ++k) {
    // Speakers whose VBx weight has shrunk to practically nothing are dropped; the fallback to
    // speaker 0 below guarantees at least one centroid.
    if (vb.pi[k] > 1e-7) alive.push_back(k);
  }
  if (alive.empty()) alive.push_back(0);
  const size_t dim = train[0].size();
  for (size_t k : alive) {
    std::vector<double> sum(dim, 0.0);
    double weight = 0;
    for (size_t e = 0; e < train.size(); ++e) {
      // Each embedding counts by its share in speaker k: values 2 and 5 with shares 1 and 0.5
      // average to 4.5 / 1.5 = 3.
      const double g = vb.gamma[e][k];
      weight += g;
      for (size_t i = 0; i < dim; ++i) sum[i] += g * train[e][i];
    }
    if (weight != 0) {
      for (double& x : sum) x /= weight;
    }
    out.centroids.push_back(std::move(sum));
  }

  if (speakers > 0 && out.centroids.size() != static_cast<size_t>(speakers)) {
    // The cap matters when more people are requested than there are training embeddings: 5
    // requested with 2 embeddings gives 2 clusters.
    out.centroids = Refine(train, unit, std::min(static_cast<size_t>(speakers), train.size()));
    out.assignment.resize(chunks);
    for (size_t c = 0; c < chunks; ++c) {
      Assignment& a = out.assignment[c];
      a = {kNoSpeaker, kNoSpeaker, kNoSpeaker};
      if (silent(segmentations[c])) continue;
      for (int l = 0; l < kLocalSpeakers; ++l) a[l] = BestCentroid(embeddings[c][l], out.centroids);
    }
    return out;
  }

  const size_t count = out.centroids.size();
  std::vector<std::vector<std::vector<double>>> scores(
      chunks, std::vector<std::vector<double>>(kLocalSpeakers, std::vector<double>(count)));
  // The lowest real score over all chunks, so it must be complete before the second loop uses it.
  double low = std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < chunks; ++c) {
    for (int l = 0; l < kLocalSpeakers; ++l) {
      for (size_t k = 0; k < count; ++k) {
        const double s = Score(embeddings[c][l], out.centroids[k]);
        scores[c][l][k] = s;
        if (!std::isnan(s) && s < low) low = s;
      }
    }
  }
  out.assignment.resize(chunks);
  for (size_t c = 0; c < chunks; ++c) {
    if (silent(segmentations[c])) {
      // Equal scores below every real one leave the choice to bestAssignment's tie order: with two
      // centroids a silent chunk gets {0, 1, kNoSpeaker}, not three times kNoSpeaker as in the
      // branch above.
      for (auto& row : scores[c]) std::fill(row.begin(), row.end(), low - 1);
    }
    out.assignment[c] = bestAssignment(scores[c]);
  }
  return out;
}

}  // namespace diarize
