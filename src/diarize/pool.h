// Speaker embeddings from the trunk network's output: per-speaker frame
// masks, weighted statistics pooling over time, and the linear head that
// maps the 5120 pooled statistics to a 256-value embedding.
//
// Pure functions; the Head is immutable after load (thread-safe).
//
//   auto masks = diarize::speakerMasks(segmentations[c]);        // 3 × 589
//   auto emb = diarize::poolWeighted(trunk_out, t_len, batch_masks, head);
#ifndef SLOGAR_DIARIZE_POOL_H_
#define SLOGAR_DIARIZE_POOL_H_

#include <cstdint>
#include <vector>

#include "diarize/chunks.h"
#include "diarize/plda.h"

namespace diarize {

// Features per time step of the trunk's output, and pooled statistics.
inline constexpr int kTrunkFeatures = 2560;
inline constexpr int kPooled = 2 * kTrunkFeatures;

// The trunk's last linear layer.
struct Head {
  std::vector<double> w;  // kEmbeddingSize rows of kPooled, row-major
  std::vector<double> b;  // kEmbeddingSize
};

// Masks of one chunk's local speakers, kChunkFrames values each: the frames
// where the speaker talks alone when there are more than two of them, else
// every frame where it talks.
std::vector<std::vector<double>> speakerMasks(const Activity& activity);

// Embeddings of a batch: `trunk` holds the network's [batch][kTrunkFeatures]
// [t_len] values (each widened to double as it is read), `masks`
// [batch][kLocalSpeakers] masks; the result is [batch][kLocalSpeakers]
// embeddings of kEmbeddingSize values.
std::vector<std::vector<std::vector<double>>> poolWeighted(
    const std::vector<float>& trunk, int64_t t_len,
    const std::vector<std::vector<std::vector<double>>>& masks, const Head& head);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_POOL_H_
