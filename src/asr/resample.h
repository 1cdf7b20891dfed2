// Resampling to the recogniser's rate.
//
// Resample converts a whole recording by linear interpolation, without an
// anti-alias filter. StreamResampler converts a live stream block by block with a
// Hann-windowed sinc filter; its output does not depend on how the input is
// cut into blocks, and it holds about len ÷ (from ÷ to) samples. Rates are
// integers in Hz and must lie in kMinRate…kMaxRate, so no output holds more
// than kMaxRate ÷ kMinRate samples per input sample.
//
// Thread rule: Resample is thread-safe; a StreamResampler is
// thread-compatible and belongs to one stream.
//
//   std::unique_ptr<asr::StreamResampler> r;
//   if (auto err = asr::NewStreamResampler(48000, 16000, &r)) return err;
//   for (...) Append(out, r->Push(block));   // any number of pushes
//   Append(out, r->Flush());                 // once, at the end
#ifndef SLOGAR_ASR_RESAMPLE_H_
#define SLOGAR_ASR_RESAMPLE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "asr/wav.h"  // kErrBadRate, kMaxRate
#include "base/error.h"

namespace asr {

// `x` at `from` Hz → `*out` at `to` Hz, len(x) × to ÷ from samples (a copy of
// `x` when the rates are equal). kErrBadRate for a rate outside kMinRate…kMaxRate.
base::Error Resample(std::span<const float> x, int from, int to, std::vector<float>* out);

class StreamResampler {
 public:
  // The next output samples that are ready (possibly none).
  std::vector<float> Push(std::span<const float> block);
  // The rest of the output at the end of the stream; call at most once.
  std::vector<float> Flush();

 private:
  friend base::Error NewStreamResampler(int, int, std::unique_ptr<StreamResampler>*);
  StreamResampler(int from, int to);
  void drain(bool final, std::vector<float>* out);

  double step_;             // input samples per output sample
  double cutoff_;           // cycles per input sample
  int64_t half_;            // half-width of the filter in input samples
  std::vector<float> buf_;  // input that future windows still need
  int64_t base_ = 0;        // stream index of buf_[0]
  double pos_ = 0;          // stream position of the next output sample
  bool same_;               // equal rates: pass-through
  static constexpr int64_t kPhases = 1024;
  std::vector<double> table_;   // (kPhases + 1) rows of 2·half tap weights
  std::vector<double> totals_;  // the sum of each row
};

// kErrBadRate for a rate outside kMinRate…kMaxRate.
base::Error NewStreamResampler(int from, int to, std::unique_ptr<StreamResampler>* out);

}  // namespace asr

#endif  // SLOGAR_ASR_RESAMPLE_H_
