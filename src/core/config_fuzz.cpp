// Fuzz target: any text as config.json. Whatever DecodeConfig takes of it,
// the record it leaves encodes to a text that decodes in full to the same
// record (the same text again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  core::Config cfg = core::DefaultConfig(4);
  core::DecodeConfig(text, &cfg);
  core::FixUp(&cfg);
  const std::string once = core::EncodeConfig(cfg);
  core::Config again = core::DefaultConfig(4);
  if (!core::DecodeConfig(once, &again)) std::abort();
  if (core::EncodeConfig(again) != once) std::abort();
  return 0;
}
