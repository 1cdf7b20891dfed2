#include "asr/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace asr {
namespace {

bool RateOk(int rate) { return rate >= kMinRate && rate <= kMaxRate; }

}  // namespace

base::Error Resample(std::span<const float> x, int from, int to, std::vector<float>* out) {
  out->clear();
  if (!RateOk(from) || !RateOk(to)) return kErrBadRate;
  if (from == to || x.empty()) {
    out->assign(x.begin(), x.end());
    return {};
  }
  const int64_t len = static_cast<int64_t>(x.size());
  const int64_t n = len * to / from;
  const double ratio = static_cast<double>(from) / to;
  out->resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    double p = ratio * static_cast<double>(i);
    auto j = static_cast<int64_t>(std::floor(p));
    auto f = static_cast<float>(p - static_cast<double>(j));
    float a = x[static_cast<size_t>(std::min(j, len - 1))];
    float b = x[static_cast<size_t>(std::min(j + 1, len - 1))];
    (*out)[static_cast<size_t>(i)] = a + (b - a) * f;
  }
  return {};
}

// The filter: for an output at stream position pos, tap j weighs
// k(pos − j) = sin(2π·cutoff·d) ÷ (π·d) (2·cutoff at d = 0) times the Hann
// taper 0.5 + 0.5·cos(π·d ÷ half), for |d| < half; the output is the
// weighted sum of the buffered samples divided by the sum of all weights.
//
// Instead of a sine and a cosine per tap, the weights come from a table. Row
// r holds the 2·half tap weights for a position whose fraction (pos − ⌊pos⌋)
// is r ÷ kPhases; a position between two rows takes the linear blend of both
// rows' sums. With kPhases = 1024 every output stays within 1e-5 of the
// direct formula; `pos` advances exactly as the formula's, so outputs fall
// at the same positions and their number is the same.
StreamResampler::StreamResampler(int from, int to)
    : step_(static_cast<double>(from) / to),
      cutoff_(0.45 * std::min(1.0, static_cast<double>(to) / from)),
      half_(static_cast<int64_t>(std::ceil(8.0 / cutoff_))),
      same_(from == to) {
  if (same_) return;
  const int64_t taps = 2 * half_;
  table_.resize(static_cast<size_t>((kPhases + 1) * taps));
  totals_.resize(kPhases + 1);
  for (int64_t r = 0; r <= kPhases; ++r) {
    double frac = static_cast<double>(r) / kPhases;
    double total = 0;
    for (int64_t k = 0; k < taps; ++k) {
      // Tap k of a window starting at ⌊pos⌋ − half + 1.
      double d = frac + static_cast<double>(half_ - 1 - k);
      double w = 0;
      if (std::abs(d) < static_cast<double>(half_)) {
        w = d == 0 ? 2 * cutoff_
                   : std::sin(2 * std::numbers::pi * cutoff_ * d) / (std::numbers::pi * d);
        w *= 0.5 + 0.5 * std::cos(std::numbers::pi * d / static_cast<double>(half_));
      }
      table_[static_cast<size_t>(r * taps + k)] = w;
      total += w;
    }
    totals_[static_cast<size_t>(r)] = total;
  }
}

std::vector<float> StreamResampler::Push(std::span<const float> block) {
  if (same_) return {block.begin(), block.end()};
  buf_.insert(buf_.end(), block.begin(), block.end());
  std::vector<float> out;
  drain(false, &out);
  return out;
}

std::vector<float> StreamResampler::Flush() {
  std::vector<float> out;
  if (!same_) drain(true, &out);
  return out;
}

void StreamResampler::drain(bool final, std::vector<float>* out) {
  const int64_t end = base_ + static_cast<int64_t>(buf_.size());
  const int64_t taps = 2 * half_;
  for (;;) {
    const auto p = static_cast<int64_t>(std::floor(pos_));
    if (final ? p >= end : p + half_ + 1 >= end) break;
    const double phase = (pos_ - static_cast<double>(p)) * kPhases;
    auto r = static_cast<int64_t>(phase);
    if (r >= kPhases) r = kPhases - 1;
    const double w = phase - static_cast<double>(r);
    const double* row0 = &table_[static_cast<size_t>(r * taps)];
    const double* row1 = row0 + taps;
    // Taps j = first + k; only those inside the buffer carry samples.
    const int64_t first = p - half_ + 1;
    const int64_t k0 = std::max<int64_t>(0, base_ - first);
    const int64_t k1 = std::min<int64_t>(taps, end - first);
    double s0 = 0, s1 = 0;
    const float* x = buf_.data() + (first + k0 - base_);
    for (int64_t k = k0; k < k1; ++k, ++x) {
      s0 += *x * row0[k];
      s1 += *x * row1[k];
    }
    const double sum = s0 + (s1 - s0) * w;
    const double t0 = totals_[static_cast<size_t>(r)];
    const double total = t0 + (totals_[static_cast<size_t>(r + 1)] - t0) * w;
    out->push_back(static_cast<float>(total != 0 ? sum / total : sum));
    pos_ += step_;
  }
  const int64_t keep_from = static_cast<int64_t>(std::floor(pos_)) - half_;
  if (base_ < keep_from) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(buf_.size()), keep_from - base_);
    buf_.erase(buf_.begin(), buf_.begin() + n);
    base_ += n;
  }
}

base::Error NewStreamResampler(int from, int to, std::unique_ptr<StreamResampler>* out) {
  out->reset();
  if (!RateOk(from) || !RateOk(to)) return kErrBadRate;
  out->reset(new StreamResampler(from, to));
  return {};
}

}  // namespace asr
