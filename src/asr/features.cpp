#include "asr/features.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace asr {
namespace {

// The HTK mel formula, under which 1000 Hz is about 1000 mel; MelToHz is its exact inverse.
double Mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double MelToHz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

base::Error BadValue(const char* key) {
  return base::Error::New(std::string("недопустимое значение ") + key);
}

// Stages of the transform: radix 4 while it divides, then 2, 3, 5 and any
// larger prime factors.
std::vector<int> Radices(int n) {
  // The factors multiply back to n, which spectrum needs to finish with sub-transforms of length
  // 1: 320 gives 4, 4, 4, 5 and 512 gives 4, 4, 4, 4, 2. n must be at least 1, since 0 would never
  // leave the first loop.
  std::vector<int> r;
  while (n % 4 == 0) {
    r.push_back(4);
    n /= 4;
  }
  // Composite values of p never divide n here, because their prime factors have already been taken
  // out.
  for (int p = 2; n > 1; ++p) {
    while (n % p == 0) {
      r.push_back(p);
      n /= p;
    }
  }
  return r;
}

}  // namespace

base::Error FeatureConfig::Validate() const {
  if (SampleRate < 1 || SampleRate > 192000) return BadValue("sample_rate");
  if (NFFT < 2 || NFFT > 4096) return BadValue("n_fft");
  if (WinLength < 1 || WinLength > NFFT) return BadValue("win_length");
  // At most one frame per 5 ms: a smaller hop only multiplies the work and
  // the memory of every phrase.
  if (HopLength < 1 || int64_t{HopLength} * 200 < SampleRate) return BadValue("hop_length");
  if (NMels < 1 || NMels > 256) return BadValue("features");
  return {};
}

Features::Features(const FeatureConfig& cfg) : cfg_(cfg), nFreqs_(cfg.NFFT / 2 + 1) {
  const int n = cfg_.NFFT;
  const int m = cfg_.NMels;
  // Periodic Hann window; a shorter window leaves the rest of the frame out.
  window_.assign(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < cfg_.WinLength; ++i) {
    window_[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / cfg_.WinLength));
  }
  cosT_.resize(static_cast<size_t>(n));
  sinT_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double angle = 2.0 * std::numbers::pi * i / n;
    cosT_[static_cast<size_t>(i)] = std::cos(angle);
    sinT_[static_cast<size_t>(i)] = -std::sin(angle);
  }
  radices_ = Radices(n);

  // HTK-scale triangles from 0 Hz to half the rate, not scaled to equal area.
  std::vector<double> freq(static_cast<size_t>(nFreqs_));
  for (int i = 0; i < nFreqs_; ++i) {
    freq[static_cast<size_t>(i)] = static_cast<double>(i) * (cfg_.SampleRate / 2) / (nFreqs_ - 1);
  }
  const double m_min = Mel(0.0);
  const double m_max = Mel(cfg_.SampleRate * 0.5);
  std::vector<double> edge(static_cast<size_t>(m + 2));
  for (int i = 0; i < m + 2; ++i) {
    edge[static_cast<size_t>(i)] = MelToHz(m_min + i * (m_max - m_min) / (m + 1));
  }
  fb_.assign(static_cast<size_t>(nFreqs_ * m), 0.0f);
  bandLo_.assign(static_cast<size_t>(m), nFreqs_);
  bandHi_.assign(static_cast<size_t>(m), 0);
  for (int i = 0; i < nFreqs_; ++i) {
    for (int j = 0; j < m; ++j) {
      const auto uj = static_cast<size_t>(j);
      double up = (freq[static_cast<size_t>(i)] - edge[uj]) / (edge[uj + 1] - edge[uj]);
      double down = (edge[uj + 2] - freq[static_cast<size_t>(i)]) / (edge[uj + 2] - edge[uj + 1]);
      auto w = static_cast<float>(std::max(0.0, std::min(up, down)));
      fb_[static_cast<size_t>(i * m + j)] = w;
      if (w != 0.0f) {
        bandLo_[uj] = std::min(bandLo_[uj], i);
        bandHi_[uj] = i + 1;
      }
    }
  }
}

// The power spectrum of one frame, bins 0 … nFreqs − 1. A mixed-radix
// (Stockham) transform in double precision gives the same sums as the
// direct DFT (cos and −sin of 2π·(k·n mod NFFT) ÷ NFFT) to rounding, far
// below the 1e-5 the features are checked to. `re` and `im` are scratch of
// 3·NFFT each.
void Features::spectrum(const std::vector<float>& frame, std::vector<double>* re,
                        std::vector<double>* im, std::vector<float>* power) const {
  const int64_t big_n = cfg_.NFFT;
  double* xr = re->data();
  double* xi = im->data();
  double* yr = xr + big_n;
  double* yi = xi + big_n;
  for (int64_t j = 0; j < big_n; ++j) {
    xr[j] = frame[static_cast<size_t>(j)];
    xi[j] = 0.0;
  }
  int64_t n = big_n;                    // length of the sub-transforms of this stage
  int64_t s = 1;                        // how many of them are interleaved
  double* ar = re->data() + 2 * big_n;  // the inputs of one butterfly
  double* ai = im->data() + 2 * big_n;
  for (int radix : radices_) {
    const int64_t p_n = radix;
    const int64_t m = n / p_n;
    const int64_t step = big_n / n;    // W_n^e is table entry e·step
    const int64_t unit = big_n / p_n;  // W_P^e is table entry e·unit
    for (int64_t p = 0; p < m; ++p) {
      for (int64_t q = 0; q < s; ++q) {
        for (int64_t i = 0; i < p_n; ++i) {
          ar[i] = xr[q + s * (p + i * m)];
          ai[i] = xi[q + s * (p + i * m)];
        }
        // Output k of the radix-P butterfly goes out times the twiddle
        // W_n^(p·k); the table index p·k·step grows by p·step per k.
        int64_t tw = 0;
        auto store = [&](int64_t k, double sr, double si) {
          const int64_t to = q + s * (p_n * p + k);
          const double wr = cosT_[static_cast<size_t>(tw)];
          const double wi = sinT_[static_cast<size_t>(tw)];
          yr[to] = sr * wr - si * wi;
          yi[to] = sr * wi + si * wr;
          tw += p * step;
          if (tw >= big_n) tw -= big_n;
        };
        if (p_n == 4) {
          // W_4 = −i: the four sums need no multiplications.
          const double er = ar[0] + ar[2], ei = ai[0] + ai[2];
          const double dr = ar[0] - ar[2], di = ai[0] - ai[2];
          const double fr = ar[1] + ar[3], fi = ai[1] + ai[3];
          const double gr = ar[1] - ar[3], gi = ai[1] - ai[3];
          store(0, er + fr, ei + fi);
          store(1, dr + gi, di - gr);
          store(2, er - fr, ei - fi);
          store(3, dr - gi, di + gr);
          continue;
        }
        for (int64_t k = 0; k < p_n; ++k) {
          double sr = ar[0], si = ai[0];
          int64_t e = 0;
          const int64_t de = k * unit;  // W_P^(i·k) as i grows, modulo NFFT
          for (int64_t i = 1; i < p_n; ++i) {
            e += de;
            if (e >= big_n) e -= big_n;
            const double cr = cosT_[static_cast<size_t>(e)];
            const double ci = sinT_[static_cast<size_t>(e)];
            sr += ar[i] * cr - ai[i] * ci;
            si += ar[i] * ci + ai[i] * cr;
          }
          store(k, sr, si);
        }
      }
    }
    std::swap(xr, yr);
    std::swap(xi, yi);
    n = m;
    s *= p_n;
  }
  for (int k = 0; k < nFreqs_; ++k) {
    (*power)[static_cast<size_t>(k)] = static_cast<float>(xr[k] * xr[k] + xi[k] * xi[k]);
  }
}

std::vector<float> Features::Compute(std::span<const float> x, int64_t* frames) const {
  *frames = 0;
  if (x.empty()) return {};
  const int64_t n_fft = cfg_.NFFT;
  const int64_t len = static_cast<int64_t>(x.size());
  std::vector<float> padded;
  std::span<const float> sig = x;
  if (cfg_.Center) {
    // Reflection without repeating the edge sample, clamped for very short
    // inputs.
    const int64_t pad = n_fft / 2;
    padded.resize(static_cast<size_t>(len + 2 * pad));
    for (int64_t i = 0; i < pad; ++i) {
      padded[static_cast<size_t>(i)] = x[static_cast<size_t>(std::min(pad - i, len - 1))];
      padded[static_cast<size_t>(pad + len + i)] =
          x[static_cast<size_t>(std::max<int64_t>(len - 2 - i, 0))];
    }
    std::copy(x.begin(), x.end(), padded.begin() + pad);
    sig = padded;
  }
  const int64_t t_count = frameCount(len);
  if (t_count == 0) return {};
  const int m_count = cfg_.NMels;
  std::vector<float> out(static_cast<size_t>(m_count * t_count));
  std::vector<float> frame(static_cast<size_t>(n_fft));
  std::vector<float> power(static_cast<size_t>(nFreqs_));
  std::vector<double> re(static_cast<size_t>(3 * n_fft)), im(static_cast<size_t>(3 * n_fft));
  for (int64_t t = 0; t < t_count; ++t) {
    const float* at = sig.data() + t * cfg_.HopLength;
    for (int64_t j = 0; j < n_fft; ++j) {
      frame[static_cast<size_t>(j)] = at[j] * window_[static_cast<size_t>(j)];
    }
    spectrum(frame, &re, &im, &power);
    for (int m = 0; m < m_count; ++m) {
      // Bins outside the band's triangle weigh exactly 0 and are skipped.
      double e = 0.0;
      for (int k = bandLo_[static_cast<size_t>(m)]; k < bandHi_[static_cast<size_t>(m)]; ++k) {
        e += static_cast<double>(power[static_cast<size_t>(k)]) *
             static_cast<double>(fb_[static_cast<size_t>(k * m_count + m)]);
      }
      float ef = std::clamp(static_cast<float>(e), 1e-9f, 1e9f);
      out[static_cast<size_t>(m * t_count + t)] =
          static_cast<float>(std::log(static_cast<double>(ef)));
    }
  }
  *frames = t_count;
  return out;
}

int64_t Features::frameCount(int64_t n) const {
  if (n <= 0) return 0;
  const int64_t total = cfg_.Center ? n + 2 * (cfg_.NFFT / 2) : n;
  if (total < cfg_.NFFT) return 0;
  return (total - cfg_.NFFT) / cfg_.HopLength + 1;
}

int64_t Features::OutLen(int64_t n) const { return frameCount(n); }

base::Error NewFeatures(const FeatureConfig& cfg, std::unique_ptr<Features>* out) {
  // Cleared first, so a rejected configuration leaves the caller with null and not an older
  // object.
  out->reset();
  if (auto err = cfg.Validate()) return err;
  out->reset(new Features(cfg));
  return {};
}

}  // namespace asr
