/*
 * Brings the array part of the model package from disk into a Weights value. The loader reads each
 * .npz file whole, decodes the head and the PLDA from the bytes, and adds a filterbank that needs
 * no file. Ready is a separate check by file name that callers make beforehand. The first error
 * ends the loading.
 */
#include "diarize/model.h"

#include "base/path.h"
#include "core/config_layout.h"
#include "diarize/chunks.h"
#include "diarize/diarize.h"
#include "win/files.h"

namespace diarize {

std::string modelPath(const std::string& folder, std::string_view name) {
  return base::PathToUtf8(base::PathFromUtf8(folder) / base::PathFromUtf8(name));
}

// Writes `message` only when something is missing; on success the caller's text stays as it was.
bool Ready(const std::string& folder, std::string* message) {
  const std::vector<std::string> missing = core::MissingFiles(folder, core::kDiarFiles);
  if (missing.empty()) return true;
  std::string list;
  for (const std::string& name : missing) list += (list.empty() ? "" : " ") + name;
  *message = "нет файлов модели разметки: [" + list + "]";
  return false;
}

base::Error headFromArrays(const npzArrays& arrays, Head* head) {
  const auto w = arrays.find("weight");
  if (w == arrays.end()) return base::Error::New("embedding_head.npz: нет weight");
  const auto b = arrays.find("bias");
  if (b == arrays.end()) return base::Error::New("embedding_head.npz: нет bias");
  // Pooling and the PLDA transform index these sizes directly.
  const std::vector<int64_t> want_w = {kEmbeddingSize, kPooled};
  const std::vector<int64_t> want_b = {kEmbeddingSize};
  // Walks the two map entries and tells them apart by address, so each gets its own expected
  // shape. The weight comes first and is the one reported if both are wrong. Exact comparison also
  // refuses a transposed matrix, which has the right number of values in the wrong order.
  for (const auto* a : {&*w, &*b}) {
    if (a->second.shape != (a == &*w ? want_w : want_b)) {
      return base::Error::New("embedding_head.npz: неверная форма " + a->first + " " +
                              shapeText(a->second.shape));
    }
  }
  head->w = w->second.data;
  head->b = b->second.data;
  return {};
}

base::Error loadHead(std::string_view bytes, Head* head) {
  npzArrays arrays;
  if (auto err = readNpz(bytes, &arrays)) {
    return base::Error::New("embedding_head.npz: " + err.text());
  }
  return headFromArrays(arrays, head);
}

// `out` is filled step by step, so after an error it may hold a new head beside old or empty
// parts; use it only on success.
base::Error loadWeights(const std::string& folder, Weights* out) {
  std::string head_bytes, plda_bytes, xvec_bytes;
  if (auto err = win::ReadFile(modelPath(folder, "embedding_head.npz"), &head_bytes)) return err;
  if (auto err = loadHead(head_bytes, &out->head)) return err;
  if (auto err = win::ReadFile(modelPath(folder, "plda.npz"), &plda_bytes)) return err;
  if (auto err = win::ReadFile(modelPath(folder, "xvec_transform.npz"), &xvec_bytes)) return err;
  // The transform's bytes go before the PLDA's, the reverse of the reading order. Both are plain
  // strings, so a swap would still compile.
  if (auto err = loadPLDA(xvec_bytes, plda_bytes, kPldaDim, &out->plda)) return err;
  out->fb = newFbankExtractor(kSampleRate);
  return {};
}

}  // namespace diarize
