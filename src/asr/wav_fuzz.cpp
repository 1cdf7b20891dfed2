// Fuzz target: any bytes through ReadWav. A file that reads gives a rate the
// resamplers accept, no more samples than its bytes hold, and values in
// [-1, 1); converting it to 16 kHz stays within its own size times the
// rates' ratio.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "asr/resample.h"
#include "asr/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<float> samples;
  int rate = 0;
  if (asr::ReadWav(bytes, &samples, &rate)) return 0;
  if (rate < asr::kMinRate || rate > asr::kMaxRate) std::abort();
  if (samples.size() > size / 2) std::abort();
  for (float v : samples) {
    if (!(v >= -1.0f && v < 1.0f)) std::abort();
  }
  std::vector<float> converted;
  if (asr::Resample(samples, rate, 16000, &converted)) std::abort();
  if (converted.size() > samples.size() * 16000 / static_cast<size_t>(rate) + 1) std::abort();
  return 0;
}
