/*
 * Turns audio samples into log mel band energies, with each band's mean over the piece subtracted.
 * newFbankExtractor prepares the window and band weights once, and logMel uses them to compute raw
 * rows for a run of frames. fbankPieces keeps the raw rows of the latest piece so that an
 * overlapping next piece computes only its new frames; normalisation comes last, on output,
 * because the mean differs from piece to piece.
 */
#include "diarize/fbank.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "diarize/fft.h"

namespace diarize {
namespace {

double Mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }

}  // namespace

std::vector<double> melBanks(int bins, int fft_len, double rate, double low, double high) {
  // A high limit of zero or less is an offset from half the sample rate: at 16000 Hz, 0 means 8000
  // and -400 means 7600.
  if (high <= 0) high = high + 0.5 * rate;
  const double m_low = Mel(low);
  const double m_high = Mel(high);
  // The triangles share their edges: each one's centre is the next one's left edge, so `bins`
  // bands need bins + 1 equal gaps on the mel scale.
  const double delta = (m_high - m_low) / (bins + 1);
  const int rows = fft_len / 2 + 1;
  std::vector<double> w(static_cast<size_t>(rows) * bins, 0.0);
  for (int b = 0; b < bins; ++b) {
    const double left = m_low + b * delta;
    const double centre = m_low + (b + 1) * delta;
    const double right = m_low + (b + 2) * delta;
    // Stops short of the last row, the one at half the sample rate, whose weights stay zero.
    for (int j = 0; j < fft_len / 2; ++j) {
      const double m = Mel(rate / fft_len * j);
      const double up = (m - left) / (centre - left);
      const double down = (right - m) / (right - centre);
      w[static_cast<size_t>(j) * bins + b] = std::max(0.0, std::min(up, down));
    }
  }
  return w;
}

fbankExtractor newFbankExtractor(int rate) {
  fbankExtractor fb;
  // At 16000 Hz this gives a window of 400 samples, a shift of 160 and an FFT of 512, the next
  // power of two.
  fb.win = static_cast<int>(std::floor(25.0 * rate * 0.001));
  fb.shift = static_cast<int>(std::floor(10.0 * rate * 0.001));
  fb.nfft = 1;
  while (fb.nfft < fb.win) fb.nfft <<= 1;
  fb.window.resize(static_cast<size_t>(fb.win));
  for (int i = 0; i < fb.win; ++i) {
    fb.window[static_cast<size_t>(i)] =
        0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (fb.win - 1));
  }
  fb.mel = melBanks(kMelBands, fb.nfft, rate, 20, 0);
  return fb;
}

void fbankExtractor::logMel(const float* x, int64_t n, int64_t from, int64_t count,
                            double* out) const {
  // Each band's sum runs over its non-zero weights only: adding the products
  // of zero weights (with finite powers) would not change a bit.
  const int bins = nfft / 2 + 1;
  // A band without any weight keeps first = bins and last = -1, so its sum loop below does not run
  // and its energy falls to the floor.
  std::vector<int> first(kMelBands, bins), last(kMelBands, -1);
  for (int m = 0; m < bins; ++m) {
    for (int l = 0; l < kMelBands; ++l) {
      if (mel[static_cast<size_t>(m) * kMelBands + l] != 0) {
        first[l] = std::min(first[l], m);
        last[l] = m;
      }
    }
  }
  std::vector<double> s(static_cast<size_t>(win));
  std::vector<std::complex<double>> a(static_cast<size_t>(nfft));
  std::vector<double> power(static_cast<size_t>(bins));
  for (int64_t f = 0; f < count; ++f) {
    const int64_t start = from + f * shift;
    double sum = 0;
    for (int k = 0; k < win; ++k) {
      const int64_t i = start + k;
      // Samples past the end read as zero, but nothing guards the other side: `from` must not be
      // negative. The factor brings samples in -1 … 1 to the 16-bit range.
      s[k] = (i < n ? static_cast<double>(x[i]) : 0.0) * 32768.0;
      sum += s[k];
    }
    const double mean = sum / win;
    for (double& v : s) v -= mean;
    for (int k = 0; k < win; ++k) {
      // Pre-emphasis reads s and writes a, so the previous sample is still the unfiltered one. The
      // first sample stands in as its own predecessor, leaving 0.03 of it.
      const double prev = s[k == 0 ? 0 : k - 1];
      a[k] = std::complex<double>((s[k] - 0.97 * prev) * window[k], 0.0);
    }
    // The transform works in place, so the tail still holds the previous frame's spectrum and must
    // be cleared each time.
    std::fill(a.begin() + win, a.end(), std::complex<double>());
    fft(a, false);
    for (int m = 0; m < bins; ++m) power[m] = a[m].real() * a[m].real() + a[m].imag() * a[m].imag();
    double* row = out + f * kMelBands;
    for (int l = 0; l < kMelBands; ++l) {
      double energy = 0;
      for (int m = first[l]; m <= last[l]; ++m) {
        energy += power[m] * mel[static_cast<size_t>(m) * kMelBands + l];
      }
      row[l] = std::log(std::max(energy, kLogFloor));
    }
  }
}

void meanNormalise(const double* rows, int64_t count, std::vector<float>* out) {
  double sums[kMelBands] = {};
  for (int64_t f = 0; f < count; ++f) {
    for (int l = 0; l < kMelBands; ++l) sums[l] += rows[f * kMelBands + l];
  }
  for (int64_t f = 0; f < count; ++f) {
    for (int l = 0; l < kMelBands; ++l) {
      out->push_back(static_cast<float>(rows[f * kMelBands + l] - sums[l] / count));
    }
  }
}

std::vector<float> fbankExtractor::fbank(const std::vector<float>& x) const {
  return pieces(x, {0}, static_cast<int64_t>(x.size()));
}

std::vector<float> fbankExtractor::pieces(const std::vector<float>& x,
                                          const std::vector<int64_t>& starts,
                                          int64_t length) const {
  std::vector<float> out;
  out.reserve(starts.size() * static_cast<size_t>(frames(length)) * kMelBands);
  fbankPieces window(*this, x);
  for (int64_t s : starts) window.append(s, length, &out);
  return out;
}

void fbankPieces::append(int64_t start, int64_t length, std::vector<float>* out) {
  const int64_t frames = fb_.frames(length);
  // Returning before any state changes keeps the stored rows usable for the next piece.
  if (frames == 0) return;
  // Samples inside a piece but past the end of x are zeros either way, and
  // no frame reaches past its piece: a frame depends only on where it starts.
  const int64_t shift = fb_.shift;
  // Rows can be reused only if the new start lies on the stored frame grid, no earlier than the
  // first row and no later than just past the last. With shift 160, 998 rows from 0 and a new
  // start of 16000, 100 rows are dropped and 898 kept.
  const bool shared = count_ > 0 && start >= first_ && (start - first_) % shift == 0 &&
                      start <= first_ + count_ * shift;
  if (shared) {
    const int64_t drop = (start - first_) / shift;
    rows_.erase(rows_.begin(), rows_.begin() + drop * kMelBands);
    count_ -= drop;
  } else {
    count_ = 0;
  }
  first_ = start;
  // Only the missing tail is computed, after the kept rows. If a shorter piece needs fewer rows
  // than are stored, the surplus stays for later and only the first `frames` rows are normalised.
  if (count_ < frames) {
    rows_.resize(static_cast<size_t>(frames) * kMelBands);
    fb_.logMel(x_.data(), static_cast<int64_t>(x_.size()), first_ + count_ * shift, frames - count_,
               rows_.data() + count_ * kMelBands);
    count_ = frames;
  }
  meanNormalise(rows_.data(), frames, out);
}

}  // namespace diarize
