/*
 * Checks the FFT and the speaker filterbank against slow versions written out from the definitions
 * in long double. The FFT is compared with a plain DFT first, and the same DFT then carries a
 * second computation of the features, so the reference shares no transform code with what it
 * tests. The other cases fix frame counts, the value of silence, the edges of the mel weights, and
 * the equality of features taken piece by piece with those taken from overlapping pieces. Inputs
 * come from fixed seeds.
 */
#include "diarize/fbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>

#include "diarize/fft.h"

namespace diarize {
namespace {

using cld = std::complex<long double>;

// The plain DFT with the FFT's sign convention: e^{+i…} forward.
std::vector<cld> Dft(const std::vector<cld>& x, bool inverse) {
  const size_t n = x.size();
  std::vector<cld> out(n);
  const long double sign = inverse ? -1.0L : 1.0L;
  for (size_t k = 0; k < n; ++k) {
    cld sum = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j × k modulo n keeps the angle within one turn, where the cosine and sine lose no
      // digits to a large argument. With n = 512 and j = k = 511 the product 261121 becomes 1.
      const long double a =
          sign * 2 * std::numbers::pi_v<long double> * static_cast<long double>((j * k) % n) / n;
      sum += x[j] * cld(std::cos(a), std::sin(a));
    }
    out[k] = sum;
  }
  return out;
}

// Samples stay within −0.5…0.5, so a test can add a signal and still keep inside the nominal −1…1.
// The seed alone decides them, which makes a failure repeatable.
std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

TEST(Fft, MatchesPlainDftBothWays) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> n01;
  // Covers each power of two up to 512, the length the extractor uses at 16000 Hz. The tolerance
  // grows with n because each bin sums n terms.
  for (size_t n = 2; n <= 512; n *= 2) {
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " inverse=" << inverse);
      std::vector<std::complex<double>> a(n);
      std::vector<cld> ref(n);
      for (size_t i = 0; i < n; ++i) {
        a[i] = {n01(rng), n01(rng)};
        ref[i] = {a[i].real(), a[i].imag()};
      }
      fft(a, inverse);
      const std::vector<cld> want = Dft(ref, inverse);
      for (size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(a[k].real(), static_cast<double>(want[k].real()), 1e-12 * n);
        EXPECT_NEAR(a[k].imag(), static_cast<double>(want[k].imag()), 1e-12 * n);
      }
    }
  }
  // Bin 0 is the plain sum, 10, and the last bin the alternating sum 1 − 2 + 3 − 4 = −2. Neither
  // needs a rounded twiddle factor, so both are compared exactly.
  const std::vector<std::complex<double>> bins = rfft({1, 2, 3, 4});
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(bins[0], std::complex<double>(10, 0));
  EXPECT_EQ(bins[2], std::complex<double>(-2, 0));
}

TEST(Fbank, FrameCountsAndZeros) {
  const fbankExtractor fb = newFbankExtractor(16000);
  EXPECT_EQ(fb.win, 400);
  EXPECT_EQ(fb.shift, 160);
  EXPECT_EQ(fb.nfft, 512);
  EXPECT_TRUE(fb.fbank(Noise(399, 1)).empty());
  // A single frame is its own mean, so mean removal must leave exact zeros whatever the audio.
  const std::vector<float> one = fb.fbank(Noise(400, 2));
  ASSERT_EQ(one.size(), 80u);
  for (float v : one) EXPECT_EQ(v, 0.0f);
  // (160000 − 400) ÷ 160 is 997.5, cut to 997; the first frame makes 998. The incomplete last
  // frame is dropped.
  EXPECT_EQ(fb.fbank(std::vector<float>(160000, 0.0f)).size(), 998u * 80u);
  for (float v : fb.fbank(std::vector<float>(1000, 0.0f))) EXPECT_EQ(v, 0.0f);
  double raw[80];
  const std::vector<float> silence(400, 0.0f);
  // logMel shows the value before the mean is taken off: silence has no energy, so the floor
  // decides and ln(1.1920929e-7) ≈ −15.942385 comes out.
  fb.logMel(silence.data(), 400, 0, 1, raw);
  EXPECT_NEAR(raw[0], -15.942385, 1e-6);
}

TEST(Fbank, MelWeights) {
  const fbankExtractor fb = newFbankExtractor(16000);
  ASSERT_EQ(fb.mel.size(), 257u * 80u);
  EXPECT_EQ(fb.mel[0 * 80 + 0], 0.0);  // bin 0 (0 Hz) lies below 20 Hz
  for (int l = 0; l < 80; ++l) EXPECT_EQ(fb.mel[256 * 80 + l], 0.0);
  // The lowest band spans about 20 to 66 Hz while bins lie 31.25 Hz apart, so just bins 1 and 2
  // feed it. A band that fell between bins would sum to zero and carry nothing but the floor.
  double band0 = 0;
  for (int m = 0; m < 257; ++m) band0 += fb.mel[m * 80];
  EXPECT_GT(band0, 0.0);
}

// The whole computation again in long double with a plain DFT.
std::vector<double> Reference(const std::vector<float>& x) {
  const int win = 400, shift = 160, nfft = 512;
  const long double pi = std::numbers::pi_v<long double>;
  auto mel = [](long double f) { return 1127.0L * std::log(1.0L + f / 700.0L); };
  const long double lo = mel(20), hi = mel(8000), delta = (hi - lo) / 81;
  // Needs at least 400 samples: the subtraction is unsigned and would wrap on shorter input.
  const size_t frames = (x.size() - win) / shift + 1;
  std::vector<long double> values(frames * 80);
  for (size_t f = 0; f < frames; ++f) {
    std::vector<long double> s(win);
    long double mean = 0;
    // Scales to the range of 16-bit samples before the mean is taken. The scale matters despite
    // mean removal, since it decides which energies fall under the fixed floor.
    for (int k = 0; k < win; ++k) mean += (s[k] = x[f * shift + k] * 32768.0L);
    mean /= win;
    for (auto& v : s) v -= mean;
    std::vector<cld> frame(nfft);
    for (int k = 0; k < win; ++k) {
      const long double w = 0.54L - 0.46L * std::cos(2 * pi * k / (win - 1));
      // Pre-emphasis reads the untouched neighbour because the result goes to `frame`, not back
      // into `s`. The first sample has no neighbour and uses itself. Entries 400 to 511 remain
      // zero as FFT padding.
      frame[k] = (s[k] - 0.97L * s[k == 0 ? 0 : k - 1]) * w;
    }
    const std::vector<cld> spec = Dft(frame, false);
    for (int b = 0; b < 80; ++b) {
      long double energy = 0;
      for (int j = 0; j < nfft / 2; ++j) {
        const long double m = mel(16000.0L / nfft * j);
        const long double l = lo + b * delta, c = lo + (b + 1) * delta, r = lo + (b + 2) * delta;
        // The triangle is linear in mel, not in hertz: it rises from l to c, falls to r, and the
        // outer maximum cuts the negative parts outside it.
        const long double weight = std::max(0.0L, std::min((m - l) / (c - l), (r - m) / (r - c)));
        energy += std::norm(spec[j]) * weight;
      }
      values[f * 80 + b] = std::log(std::max(energy, 1.1920929e-7L));
    }
  }
  std::vector<double> out(values.size());
  for (int b = 0; b < 80; ++b) {
    long double sum = 0;
    for (size_t f = 0; f < frames; ++f) sum += values[f * 80 + b];
    for (size_t f = 0; f < frames; ++f) out[f * 80 + b] = values[f * 80 + b] - sum / frames;
  }
  return out;
}

TEST(Fbank, MatchesLongDoubleReference) {
  std::vector<float> x = Noise(2400, 9);
  // The sine, about 127 Hz, gives the bands unequal energies that noise alone would not; the sum
  // stays within ±0.8.
  for (size_t i = 0; i < x.size(); ++i) x[i] += 0.3f * std::sin(0.05f * i);  // some structure
  const std::vector<float> got = newFbankExtractor(16000).fbank(x);
  const std::vector<double> want = Reference(x);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
}

TEST(Fbank, SharedFramesEqualPerPieceBitForBit) {
  const fbankExtractor fb = newFbankExtractor(16000);
  const std::vector<float> x = Noise(200000, 4);  // 12.5 s: late pieces run past the end
  struct Case {
    const char* what;
    std::vector<int64_t> starts;
    int64_t length;
  };
  // Consecutive starts decide what can be shared. Pieces of 160000 samples a second apart are 100
  // shifts apart and share 898 of 998 frames. Pieces of 16000 samples have 98 frames, so a step of
  // 100 shifts shares none. From 0 to 100 is no whole number of shifts, while 100 to 260 is
  // exactly one.
  const Case cases[] = {
      {"a second apart", {0, 16000, 32000, 48000}, 160000},
      {"two seconds apart, one skipped", {0, 32000, 96000}, 160000},
      {"past the kept frames, then after them", {0, 16000, 180000, 196000}, 16000},
      {"off the frame grid", {0, 100, 260, 16000}, 1000},
      {"shorter than a frame", {0, 160}, 399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> shared = fb.pieces(x, c.starts, c.length);
    const size_t per = static_cast<size_t>(fb.frames(c.length)) * 80;
    ASSERT_EQ(shared.size(), c.starts.size() * per);
    for (size_t i = 0; i < c.starts.size(); ++i) {
      SCOPED_TRACE(i);
      // Builds the expected piece by hand, with zeros past the end of the recording.
      std::vector<float> piece(static_cast<size_t>(c.length), 0.0f);
      for (int64_t k = 0; k < c.length && c.starts[i] + k < 200000; ++k) {
        piece[k] = x[c.starts[i] + k];
      }
      const std::vector<float> alone = fb.fbank(piece);
      ASSERT_EQ(alone.size(), per);
      if (per > 0) {
        // Compares bytes, so even a last-bit rounding difference or a changed sign of zero fails.
        EXPECT_EQ(std::memcmp(alone.data(), shared.data() + i * per, per * 4), 0);
      }
    }
  }
  // Every band's mean over a piece is removed.
  const std::vector<float> one = fb.pieces(x, {16000}, 160000);
  for (int b = 0; b < 80; ++b) {
    double mean = 0;
    for (int f = 0; f < 998; ++f) mean += one[f * 80 + b];
    EXPECT_NEAR(mean / 998, 0.0, 1e-5);
  }
}

}  // namespace
}  // namespace diarize
