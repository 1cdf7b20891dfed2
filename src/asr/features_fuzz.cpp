// Fuzz target: any text as the model's configuration file, read into the
// feature settings. Settings that pass Validate build a Features whose
// frame count agrees with OutLen (what the encoder is told) for signals of
// several lengths, with finite values in the band-by-band layout.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "asr/features.h"
#include "asr/rnnt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size == 0) return 0;
  const asr::ModelConfig cfg = asr::ParseConfig(text);
  if (cfg.Validate()) return 0;
  std::unique_ptr<asr::Features> f;
  if (asr::NewFeatures(cfg.Features, &f)) std::abort();
  const int64_t n_fft = cfg.Features.NFFT;
  // A few frames' worth of signal; a hop as long as a day is allowed but
  // is not worth a day of samples here.
  const int64_t hop = std::min<int64_t>(cfg.Features.HopLength, 8192);
  for (int64_t n : {int64_t{0}, int64_t{1}, n_fft - 1, n_fft, n_fft + 1,
                    n_fft + 3 * hop + static_cast<int64_t>(size % 97)}) {
    if (n < 0) continue;
    std::vector<float> x(static_cast<size_t>(n));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(data[i % size] - 128) / 128.0f;
    int64_t frames = -1;
    const std::vector<float> out = f->Compute(x, &frames);
    if (frames != f->OutLen(n)) std::abort();
    if (out.size() != static_cast<size_t>(frames * cfg.Features.NMels)) std::abort();
    for (float v : out) {
      if (!std::isfinite(v)) std::abort();
    }
  }
  return 0;
}
