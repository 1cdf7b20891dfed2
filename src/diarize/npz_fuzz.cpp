// Fuzz target: any bytes as a .npy file and as a .npz archive. Every array
// that reads holds exactly as many elements as its shape says (a shape with
// no elements counts as one, as the format's reader has it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diarize/npz.h"

namespace {

void CheckArray(const diarize::npyArray& a) {
  uint64_t count = 1;
  bool zero = false;
  for (int64_t d : a.shape) {
    if (d < 0) std::abort();
    zero = zero || d == 0;
    // Without a zero dimension, a product past 64 bits could never be read.
    if (!zero && __builtin_mul_overflow(count, static_cast<uint64_t>(d), &count)) std::abort();
  }
  if (a.data.size() != (zero ? 1 : count)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  diarize::npyArray one;
  if (!diarize::parseNpy(bytes, &one)) CheckArray(one);
  diarize::npzArrays all;
  if (!diarize::readNpz(bytes, &all)) {
    for (const auto& [name, a] : all) CheckArray(a);
  }
  return 0;
}
