// Log-mel features: the spectrogram the speech encoder was trained on.
//
// Periodic Hann window, power spectrum, HTK-scale triangular mel filters
// without area normalisation, natural logarithm of the band energies clamped
// to [1e-9, 1e9]; no dithering, pre-emphasis or normalisation. The
// recogniser builds one Features when it loads and reuses it for every
// phrase.
//
// Thread rule: a Features is immutable after NewFeatures; Compute and OutLen
// may run on several threads at once.
//
//   std::unique_ptr<asr::Features> f;
//   if (auto err = asr::NewFeatures(asr::FeatureConfig{}, &f)) return err;
//   int64_t frames = 0;
//   std::vector<float> mel = f->Compute(samples, &frames);  // [1, NMels, frames]
#ifndef SLOGAR_ASR_FEATURES_H_
#define SLOGAR_ASR_FEATURES_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace asr {

// Feature settings; the names in comments are the model configuration's keys.
struct FeatureConfig {
  int SampleRate = 16000;  // sample_rate, Hz: 1…192000
  int NMels = 64;          // features: 1…256
  int NFFT = 320;          // n_fft, samples: 2…4096
  int WinLength = 320;     // win_length, samples: 1…NFFT
  int HopLength = 160;     // hop_length, samples: at least SampleRate ÷ 200 (5 ms)
  bool Center = false;     // center: pad by reflection so frames are centred

  // Success, or "недопустимое значение <key>" naming the first bad key; the
  // caller adds the file name.
  base::Error Validate() const;
};

class Features {
 public:
  // The log-mel spectrogram of `x` laid out band by band (all frames of band
  // 0, then band 1, ...): the memory of a tensor [1, NMels, T]. `*frames`
  // gets T; no frames (an empty result) when `x` is shorter than one frame.
  std::vector<float> Compute(std::span<const float> x, int64_t* frames) const;
  // The frame count of Compute for `n` samples: (L − NFFT) ÷ HopLength + 1,
  // L being n, or n + 2 × (NFFT ÷ 2) with Center (n ÷ HopLength + 1 for an
  // even NFFT); 0 when L does not fill one frame. A window shorter than NFFT
  // does not change it: frames are NFFT samples long.
  int64_t OutLen(int64_t n) const;

  const FeatureConfig& config() const { return cfg_; }

 private:
  friend base::Error NewFeatures(const FeatureConfig&, std::unique_ptr<Features>*);
  explicit Features(const FeatureConfig& cfg);

  int64_t frameCount(int64_t n) const;
  void spectrum(const std::vector<float>& frame, std::vector<double>* re, std::vector<double>* im,
                std::vector<float>* power) const;

  FeatureConfig cfg_;
  int nFreqs_;                 // NFFT ÷ 2 + 1
  std::vector<float> window_;  // NFFT long: the Hann window, zero past WinLength
  std::vector<double> cosT_;   // cos(2π·n ÷ NFFT), n < NFFT: the transform's twiddles
  std::vector<double> sinT_;   // −sin(2π·n ÷ NFFT)
  std::vector<int> radices_;   // NFFT as a product of transform stages
  std::vector<float> fb_;      // nFreqs × NMels mel weights
  std::vector<int> bandLo_;    // per band, the first bin with a non-zero weight
  std::vector<int> bandHi_;    // per band, one past the last such bin
};

// Builds the window, DFT tables and mel filter bank; the Validate error for
// bad settings.
base::Error NewFeatures(const FeatureConfig& cfg, std::unique_ptr<Features>* out);

}  // namespace asr

#endif  // SLOGAR_ASR_FEATURES_H_
