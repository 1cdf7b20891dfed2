// The files of the diarization model, in their fixed order, with the sizes
// the installer shows progress with and their SHA-256 digests where known
// (empty: not published yet; such files are checked by the loader instead).
//
// Constant data; safe from any thread.
//
//   for (const diarize::ModelFile& f : diarize::kModelFiles) Exists(dir + "/" + f.name);
#ifndef SLOGAR_DIARIZE_FILES_H_
#define SLOGAR_DIARIZE_FILES_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace diarize {

struct ModelFile {
  std::string_view name;
  int64_t size;
  std::string_view sha256;
};

inline constexpr std::array<ModelFile, 5> kModelFiles = {{
    {"segmentation.onnx", 5916318, ""},
    {"embedding.onnx", 21292849, ""},
    {"embedding_head.npz", 5244410, ""},
    {"plda.npz", 133852, ""},
    {"xvec_transform.npz", 134376, ""},
}};

// The sum of the sizes above.
inline constexpr int64_t kModelBytes = 32721805;

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_FILES_H_
