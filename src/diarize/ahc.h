// Agglomerative clustering of speaker embeddings by centroid distance: the
// first pass of speaker clustering. Pure function, thread-safe.
//
//   std::vector<int> labels = diarize::centroidAHC(unit_embeddings, 0.6);
#ifndef SLOGAR_DIARIZE_AHC_H_
#define SLOGAR_DIARIZE_AHC_H_

#include <cstddef>
#include <vector>

namespace diarize {

// Repeatedly merges the two active clusters whose centroids are nearest
// (squared Euclidean distance; among equals the first pair in active-list
// order), while that distance is at most `threshold` and more than
// `clusters` clusters are left. A merged cluster's centroid is the
// size-weighted mean and it goes to the end of the active list. Returns, per
// point, the final active-list position of its cluster. The merges do not
// depend on where it stops, so an infinite threshold and a cluster count
// cut the same merge sequence elsewhere.
//
// Exact lazy form: every cluster keeps its first nearest later cluster; a
// cluster whose partner was merged away keeps the old distance as a lower
// bound and is searched again only when it comes out first. No n × n matrix:
// centroids sit in one n × dim block and distances are taken four at a time.
std::vector<int> centroidAHC(const std::vector<std::vector<double>>& points, double threshold,
                             size_t clusters = 1);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_AHC_H_
