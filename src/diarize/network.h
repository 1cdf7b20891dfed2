// The loaded diarization model and its two networks: segmentation of
// 10-second chunks into local speakers, and speaker embeddings, then the
// whole analysis of a recording into speaker turns.
//
// A Model is loaded once and shared (shared_ptr). It is thread-compatible:
// one Run at a time, and Close never during a Run. Run calls `progress` from
// the caller's thread and stops between network batches when `*stop` becomes
// non-zero, returning kErrCancelled.
//
//   std::shared_ptr<diarize::Model> m;
//   if (auto err = diarize::Model::Load(folder, threads, &m)) return err;
//   diarize::Result r;
//   if (auto err = m->Run(samples, {}, progress, &stop, &r)) return err;
#ifndef SLOGAR_DIARIZE_NETWORK_H_
#define SLOGAR_DIARIZE_NETWORK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "diarize/chunks.h"
#include "diarize/cluster.h"
#include "diarize/diarize.h"
#include "diarize/model.h"
#include "ort/ort.h"

namespace diarize {

inline const base::Error& kErrCancelled = base::kErrCancelled;

// Chunks per segmentation run when the network leaves its batch free; a
// network with a fixed batch (at most this) gets exactly that many, the last
// run padded with silent chunks whose scores are dropped.
inline constexpr int kBatchChunks = 16;
// Chunks per trunk run. The embeddings do not depend on it. On a trunk of
// the real size one chunk a run is as fast as 16 (the work per chunk is far
// above the cost of a run) while ONNX Runtime's arena holds a tenth.
inline constexpr int kTrunkChunks = 1;

// Chunk steps in seconds: the usual one, and the fast run's.
inline constexpr double kStep = 1.0;
inline constexpr double kFastStep = 2.0;

// (done, total) of one stage.
using StageProgress = std::function<void(int64_t done, int64_t total)>;

class Model : public Diarizer {
 public:
  // Checks the folder (Ready), opens both networks with `threads` threads
  // and loads the arrays. ONNX Runtime must be loaded.
  static base::Error Load(const std::string& folder, int threads, std::shared_ptr<Model>* out);

  // Speaker turns of a whole recording at 16000 Hz. Silence gives the empty
  // result without running the embedding network. Any failure gives an Error
  // and no result.
  base::Error Run(const std::vector<float>& samples, const Options& options,
                  const Progress& progress, const std::atomic<int32_t>* stop, Result* out) override;

  // Local-speaker activities of every chunk at `step` seconds.
  base::Error segment(const std::vector<float>& x, const StageProgress& progress, double step,
                      const std::atomic<int32_t>* stop, std::vector<Activity>* out);
  // Embeddings of every chunk's three local speakers. A silent chunk's are
  // the head's bias (what pooling gives for empty masks) without a trunk run.
  base::Error embeddings(const std::vector<float>& x, const std::vector<Activity>& segmentations,
                         const StageProgress& progress, double step,
                         const std::atomic<int32_t>* stop, std::vector<ChunkEmbeddings>* out);

  // Releases both networks.
  void Close();

  const Weights& weights() const { return weights_; }

 private:
  // Runs the trunk on [batch, frames, 80] features; `out` gets its
  // [batch][2560][T′] values as they come.
  base::Error framesOf(const std::vector<float>& features, int64_t batch, int64_t frames,
                       std::vector<float>* out, int64_t* t_len);

  ort::Session seg_;
  ort::Session trunk_;
  Weights weights_;
  int threads_ = 0;
  // The segmentation network's fixed batch, 0 when it is free.
  int64_t seg_fixed_batch_ = 0;
};

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_NETWORK_H_
