// The plain-array parts of the diarization package (the embedding head and
// the PLDA back-end, from NumPy .npz files) and the filterbank extractor; the
// two networks are loaded by the caller.
//
// Loading is done once; the loaded Weights are immutable and thread-safe.
//
//   diarize::Weights w;
//   if (auto err = diarize::loadWeights(folder, &w)) return err;
#ifndef SLOGAR_DIARIZE_MODEL_H_
#define SLOGAR_DIARIZE_MODEL_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "diarize/fbank.h"
#include "diarize/npz.h"
#include "diarize/plda.h"
#include "diarize/pool.h"

namespace diarize {

// The path of a package file.
std::string modelPath(const std::string& folder, std::string_view name);

// The embedding head from decoded arrays: "weight" [256, 5120] and "bias"
// [256].
base::Error headFromArrays(const npzArrays& arrays, Head* head);
// The embedding head from the bytes of "embedding_head.npz".
base::Error loadHead(std::string_view bytes, Head* head);

struct Weights {
  Head head;
  PLDA plda;
  fbankExtractor fb;
};

// Reads the head, the PLDA files and builds the 16000 Hz filterbank.
base::Error loadWeights(const std::string& folder, Weights* out);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_MODEL_H_
