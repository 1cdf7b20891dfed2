// Speaker clustering: which local speakers of different chunks are the same
// person. A first agglomerative pass on unit-length embeddings starts VBx on
// their PLDA features; every local speaker then takes a distinct surviving
// speaker by cosine score.
//
// Pure functions over their arguments; thread-safe.
//
//   diarize::Clustering c = diarize::cluster(plda, embeddings, segmentations,
//                                            0.6, 0.07, 0.8, 0.2, 0);
//   // c.assignment[chunk][local] is a centroid index or kNoSpeaker
#ifndef SLOGAR_DIARIZE_CLUSTER_H_
#define SLOGAR_DIARIZE_CLUSTER_H_

#include <array>
#include <vector>

#include "diarize/chunks.h"
#include "diarize/plda.h"

namespace diarize {

// The speaker number of a local speaker that is no one.
inline constexpr int kNoSpeaker = -2;

using Assignment = std::array<int, kLocalSpeakers>;
// Embeddings of one chunk's local speakers.
using ChunkEmbeddings = std::vector<std::vector<double>>;

struct Clustering {
  std::vector<Assignment> assignment;          // per chunk
  std::vector<std::vector<double>> centroids;  // per surviving speaker
};

// The distinct speakers (or kNoSpeaker) of a chunk's three local speakers
// with the largest summed score; scores[l][k] scores local speaker l against
// speaker k. Ties go to the first in ascending order; NaN never wins.
Assignment bestAssignment(const std::vector<std::vector<double>>& scores);

// `speakers` is the number of people the caller expects; 0 leaves it to
// VBx. When VBx keeps another number, the first pass is cut at
// min(speakers, training embeddings) clusters instead, refined by at most 50
// Lloyd rounds on cosine score (centroids: plain means of the raw training
// embeddings; ties to the lower cluster), and every local speaker takes its
// best centroid, two of one chunk possibly the same.
Clustering cluster(const PLDA& plda, const std::vector<ChunkEmbeddings>& embeddings,
                   const std::vector<Activity>& segmentations, double threshold, double fa,
                   double fb, double min_active_ratio, int speakers);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_CLUSTER_H_
