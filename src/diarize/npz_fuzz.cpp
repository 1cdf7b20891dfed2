// Fuzz target: any bytes as a .npy file and as a .npz archive. Every array
// that reads holds exactly as many elements as its shape says (a shape with
// no elements counts as one, as the format's reader has it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diarize/npz.h"

namespace {

void CheckArray(const diarize::npyArray& a) {
  int64_t count = 1;
  for (int64_t d : a.shape) {
    if (d < 0) std::abort();
    count *= d;
  }
  if (static_cast<int64_t>(a.data.size()) != std::max<int64_t>(count, 1)) std::abort();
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
