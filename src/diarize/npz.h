// NumPy array files: the .npy subset the diarization model uses, and .npz
// archives of them.
//
// Only little-endian 32- and 64-bit floats in C order are read (widened to
// doubles); anything else, and every truncated or oversized file, is an Error
// with a short Russian text. The functions are pure and thread-safe.
//
//   diarize::npzArrays arrays;
//   if (auto err = diarize::readNpz(bytes, &arrays)) return err;
//   const diarize::npyArray& w = arrays.at("weight");   // w.rows() x w.cols()
#ifndef SLOGAR_DIARIZE_NPZ_H_
#define SLOGAR_DIARIZE_NPZ_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace diarize {

// One decoded array: its dimensions and its elements, row-major.
struct npyArray {
  std::vector<int64_t> shape;
  std::vector<double> data;

  // The first dimension, or 1 for a scalar.
  int64_t rows() const { return shape.empty() ? 1 : shape[0]; }
  // The second dimension for two or more dimensions, else size ÷ max(rows, 1).
  int64_t cols() const;
  double at(int64_t i, int64_t j) const { return data[static_cast<size_t>(i * cols() + j)]; }
  const std::vector<double>& vec() const { return data; }
};

using npzArrays = std::map<std::string, npyArray>;

// Largest archive entry read, in bytes.
inline constexpr int64_t kMaxNpyEntryBytes = int64_t{256} << 20;

// Dimensions for messages: "[256 5120]".
std::string shapeText(const std::vector<int64_t>& shape);

// Decodes one .npy file.
base::Error parseNpy(std::string_view bytes, npyArray* out);

// Decodes every "*.npy" entry of a ZIP archive (stored or deflated), keyed by
// the entry name without ".npy"; a later entry replaces an earlier one of the
// same name, other entries are skipped.
base::Error readNpz(std::string_view bytes, npzArrays* out);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_NPZ_H_
