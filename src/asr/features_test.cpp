/*
 * Checks the log-mel extractor against expected values from three sources: tables worked out by
 * hand, a slow direct implementation written here, and reference arrays read from fixture files.
 * Each case goes through NewFeatures to get a Features, runs Compute on a signal, and compares the
 * frame count, the tensor size or the values. Value comparisons against the direct formula and the
 * fixtures reduce both tensors to their largest absolute difference, which must not exceed 1e-5.
 * The other tests pin the energy clamp, the settings that are refused, and the agreement of OutLen
 * with Compute.
 */
#include "asr/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "asr/fixtures_testing.h"

namespace asr {
namespace {

// For valid settings only: a refusal is recorded as a non-fatal failure and the returned pointer
// is null.
std::unique_ptr<Features> Make(const FeatureConfig& cfg) {
  std::unique_ptr<Features> f;
  auto err = NewFeatures(cfg, &f);
  EXPECT_TRUE(err.ok()) << err.text();
  return f;
}

// The features written straight from their formula: a direct DFT over
// cosine and negated-sine tables with the product k·n reduced modulo NFFT,
// and every mel band summed over all bins. The program uses a fast transform
// and skips zero weights; its values must stay within 1e-5 of these.
std::vector<float> Literal(const FeatureConfig& c, std::span<const float> x, int64_t* frames) {
  const int n = c.NFFT, m_count = c.NMels, nf = n / 2 + 1;
  std::vector<float> window(static_cast<size_t>(n), 0.0f);
  for (int i = 0; i < c.WinLength; ++i) {
    // Entries from WinLength on keep their initial 0, so a 60-sample window in a 77-sample frame
    // ignores the last 17 samples. The window starts at the frame's first sample and is not
    // centred in it.
    window[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / c.WinLength));
  }
  std::vector<double> cos_t(static_cast<size_t>(nf * n)), sin_t(static_cast<size_t>(nf * n));
  for (int k = 0; k < nf; ++k) {
    for (int j = 0; j < n; ++j) {
      // Cosine and sine repeat every n steps, so the reduction changes no value but keeps the
      // angle below 2π, where rounding error is small.
      double angle = 2 * std::numbers::pi * ((k * j) % n) / n;
      cos_t[static_cast<size_t>(k * n + j)] = std::cos(angle);
      sin_t[static_cast<size_t>(k * n + j)] = -std::sin(angle);
    }
  }
  auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
  auto hz = [](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
  std::vector<double> edge(static_cast<size_t>(m_count + 2));
  for (int i = 0; i < m_count + 2; ++i) {
    edge[static_cast<size_t>(i)] =
        hz(mel(0) + i * (mel(c.SampleRate * 0.5) - mel(0)) / (m_count + 1));
  }
  std::vector<float> fb(static_cast<size_t>(nf * m_count));
  for (int i = 0; i < nf; ++i) {
    // Must place the bins as the constructor does, evenly from 0 to half the rate, also for an odd
    // NFFT: with 77 at 6600 Hz, bin 38 of 38 sits at 3300 Hz.
    double freq = static_cast<double>(i) * (c.SampleRate / 2) / (nf - 1);
    for (int j = 0; j < m_count; ++j) {
      auto e = [&](int at) { return edge[static_cast<size_t>(at)]; };
      // The smaller of the rising and the falling slope forms the triangle: 1 at the middle edge,
      // 0 at the outer two, and negative beyond them until the max cuts it to 0.
      fb[static_cast<size_t>(i * m_count + j)] =
          static_cast<float>(std::max(0.0, std::min((freq - e(j)) / (e(j + 1) - e(j)),
                                                    (e(j + 2) - freq) / (e(j + 2) - e(j + 1)))));
    }
  }
  *frames = 0;
  // Center is not handled here, so the result is comparable only for configurations with Center
  // false.
  if (static_cast<int64_t>(x.size()) < n) return {};
  const int64_t t_count = (static_cast<int64_t>(x.size()) - n) / c.HopLength + 1;
  std::vector<float> out(static_cast<size_t>(m_count * t_count));
  std::vector<float> frame(static_cast<size_t>(n)), power(static_cast<size_t>(nf));
  for (int64_t t = 0; t < t_count; ++t) {
    for (int j = 0; j < n; ++j) {
      frame[static_cast<size_t>(j)] =
          x[static_cast<size_t>(t * c.HopLength + j)] * window[static_cast<size_t>(j)];
    }
    for (int k = 0; k < nf; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < n; ++j) {
        re += frame[static_cast<size_t>(j)] * cos_t[static_cast<size_t>(k * n + j)];
        im += frame[static_cast<size_t>(j)] * sin_t[static_cast<size_t>(k * n + j)];
      }
      // Narrowed to float before the band sum, as the program does, so both sides round at the
      // same point.
      power[static_cast<size_t>(k)] = static_cast<float>(re * re + im * im);
    }
    for (int m = 0; m < m_count; ++m) {
      double e = 0;
      for (int k = 0; k < nf; ++k) {
        e += static_cast<double>(power[static_cast<size_t>(k)]) *
             fb[static_cast<size_t>(k * m_count + m)];
      }
      // The clamp comes before the logarithm, so a silent band gives log(1e-9) and not minus
      // infinity.
      float ef = std::clamp(static_cast<float>(e), 1e-9f, 1e9f);
      out[static_cast<size_t>(m * t_count + t)] = std::log(ef);
    }
  }
  *frames = t_count;
  return out;
}

// A size mismatch is recorded as a failure, and the common prefix is still compared so that
// nothing is read past the shorter vector.
double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
  }
  return worst;
}

// The fixed seed gives repeated runs the same samples, so a difference above the tolerance can be
// reproduced.
std::vector<float> Noise(int64_t n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.7f, 0.7f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = u(rng);
  return x;
}

TEST(Features, FrameCounts) {
  // With the default 320-sample frame and 160-sample hop, 16000 samples give (16000 − 320) ÷ 160 +
  // 1 = 99 frames. Centring adds 160 samples on each side, hence 101. An empty input gives 0
  // frames even when centred, although the padding alone would fill one frame.
  const struct {
    int64_t n;
    bool center;
    int64_t frames;
  } cases[] = {{16000, false, 99}, {16000, true, 101}, {319, false, 0}, {320, false, 1},
               {479, false, 1},    {480, false, 2},    {0, false, 0},   {0, true, 0},
               {1, true, 1},       {160, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.center ? " centred" : ""));
    FeatureConfig cfg;
    cfg.Center = c.center;
    auto f = Make(cfg);
    // Starts at a count Compute cannot return, so the check also proves that zero frames are
    // written out.
    int64_t frames = -1;
    std::vector<float> out =
        f->Compute(std::vector<float>(static_cast<size_t>(c.n), 0.1f), &frames);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(out.size(), static_cast<size_t>(64 * c.frames));
    EXPECT_EQ(f->OutLen(c.n), c.frames);
  }
}

TEST(Features, FloorAndCeiling) {
  auto f = Make({});
  int64_t frames = 0;
  for (float v : f->Compute(std::vector<float>(4000, 0.0f), &frames)) {
    ASSERT_FLOAT_EQ(v, std::log(1e-9f));
  }
  std::vector<float> sine(16000);
  for (size_t i = 0; i < sine.size(); ++i) {
    // At 16000 Hz and NFFT 320 the bins are 50 Hz apart, so 2000 Hz falls exactly on bin 40. The
    // Hann window sums to 160, which gives a peak magnitude of 80 and a power of about 6400, far
    // below the ceiling.
    sine[i] =
        static_cast<float>(std::sin(2 * std::numbers::pi * 2000 * static_cast<double>(i) / 16000));
  }
  std::vector<float> out = f->Compute(sine, &frames);
  EXPECT_LT(*std::max_element(out.begin(), out.end()), std::log(1e9f));
  // Far beyond full scale the band energies meet the ceiling.
  for (float& v : sine) v *= 1000.0f;
  // A gain of 1000 multiplies power by a million, to about 6.4e9 at the peak bin. Neighbouring
  // triangles share a bin with weights adding up to 1, so one band gets at least half of that,
  // above 1e9.
  out = f->Compute(sine, &frames);
  EXPECT_FLOAT_EQ(*std::max_element(out.begin(), out.end()), std::log(1e9f));
}

// Values computed by numpy (float64 rfft, the filter bank from its formula),
// laid out [NMels, T].
TEST(Features, MatchesNumpyReferences) {
  std::istringstream manifest(testing::ReadFixture("mel_manifest.txt"));
  std::string name;
  int center = 0;
  int64_t n = 0, frames = 0;
  int cases = 0;
  // Each row holds a name, the centring flag, the sample count and the frame count; reading stops
  // at the first row that does not parse.
  while (manifest >> name >> center >> n >> frames) {
    SCOPED_TRACE(name);
    ++cases;
    FeatureConfig cfg;
    cfg.Center = center != 0;
    auto f = Make(cfg);
    std::vector<float> x = testing::ReadFloats("mel_" + name + ".in.f32");
    ASSERT_EQ(static_cast<int64_t>(x.size()), n);
    int64_t got_frames = 0;
    std::vector<float> got = f->Compute(x, &got_frames);
    EXPECT_EQ(got_frames, frames);
    EXPECT_LE(MaxDiff(got, testing::ReadFloats("mel_" + name + ".out.f32")), 1e-5);
  }
  // Without this an empty or cut-off manifest would pass with little or nothing compared.
  EXPECT_GE(cases, 10);
}

// The fast transform against the direct formula, also for transform
// lengths made of other factors and for a window shorter than the frame.
TEST(Features, MatchesTheDirectFormula) {
  // The lengths exercise different stages: 320 is 4·4·4·5, 512 ends in a 2, 77 is 7·11, and 4096
  // is radix 4 throughout. The rates of the small cases keep their hops at the 5 ms minimum, as in
  // 33 × 200 = 6600.
  const struct {
    int n_fft, win, hop, mels, rate;
  } cases[] = {{320, 320, 160, 64, 16000}, {512, 400, 160, 80, 16000},
               {2, 2, 1, 1, 200},          {3, 3, 2, 2, 400},
               {77, 60, 33, 10, 6600},     {4096, 4096, 2048, 256, 48000}};
  const std::vector<float> x = Noise(9000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n_fft);
    // Filled by position in FeatureConfig's field order, which differs from the order of the case
    // table; reordering the fields would silently swap settings.
    FeatureConfig cfg{c.rate, c.mels, c.n_fft, c.win, c.hop, false};
    auto f = Make(cfg);
    int64_t frames = 0, want_frames = 0;
    std::vector<float> got = f->Compute(x, &frames);
    std::vector<float> want = Literal(cfg, x, &want_frames);
    EXPECT_EQ(frames, want_frames);
    EXPECT_LE(MaxDiff(got, want), 1e-5);
  }
}

// The texts also pin the order of the checks: NFFT 0 makes the window too long as well, yet n_fft
// is the key reported. A hop of 79 at 16000 Hz fails because 79 × 200 = 15800 is below the rate.
TEST(Features, RefusesBadSettings) {
  const struct {
    FeatureConfig cfg;
    const char* text;
  } cases[] = {
      {{0, 64, 320, 320, 160, false}, "недопустимое значение sample_rate"},
      {{16000, 0, 320, 320, 160, false}, "недопустимое значение features"},
      {{16000, 257, 320, 320, 160, false}, "недопустимое значение features"},
      {{16000, 64, 0, 320, 160, false}, "недопустимое значение n_fft"},
      {{16000, 64, 8192, 320, 160, false}, "недопустимое значение n_fft"},
      {{16000, 64, 320, 321, 160, false}, "недопустимое значение win_length"},
      {{16000, 64, 320, 0, 160, false}, "недопустимое значение win_length"},
      {{16000, 64, 320, 320, 0, false}, "недопустимое значение hop_length"},
      {{16000, 64, 320, 320, 79, false}, "недопустимое значение hop_length"},
      {{48000, 64, 320, 320, 239, false}, "недопустимое значение hop_length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Features> f;
    base::Error err = NewFeatures(c.cfg, &f);
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(f, nullptr);
  }
  // One frame per 5 ms is the most there may be.
  std::unique_ptr<Features> f;
  // Both hops sit exactly on the limit: 80 × 200 = 16000 and 240 × 200 = 48000.
  EXPECT_TRUE(NewFeatures({16000, 64, 320, 320, 80, false}, &f).ok());
  EXPECT_TRUE(NewFeatures({48000, 64, 320, 320, 240, false}, &f).ok());
}

// The count the encoder is told is the count of frames in the tensor, for
// windows shorter than the frame and for odd frame lengths too.
TEST(Features, OutLenIsTheFrameCountOfCompute) {
  // Odd lengths matter because the padding is NFFT ÷ 2 rounded down: at 321, one centred sample
  // becomes 1 + 2 × 160 = 321 and just fills a frame. The hop of 90 exceeds the 77-sample frame,
  // so some samples belong to no frame.
  const struct {
    int n_fft, win, hop;
    bool center;
  } configs[] = {{320, 320, 160, false}, {320, 160, 160, false}, {320, 1, 80, false},
                 {320, 160, 160, true},  {321, 200, 100, true},  {77, 60, 90, true},
                 {77, 60, 90, false}};
  for (const auto& c : configs) {
    FeatureConfig cfg;
    cfg.NFFT = c.n_fft;
    cfg.WinLength = c.win;
    cfg.HopLength = c.hop;
    cfg.Center = c.center;
    auto f = Make(cfg);
    // The lengths lie on and next to the points where the count can change, such as 76, 77 and 78
    // around a 77-sample frame.
    for (int64_t n : {0, 1, 2, 76, 77, 78, 159, 160, 161, 320, 321, 480, 481, 1000}) {
      SCOPED_TRACE(std::to_string(c.n_fft) + "/" + std::to_string(c.win) + "/" +
                   std::to_string(c.hop) + (c.center ? " centred, " : ", ") + std::to_string(n));
      int64_t frames = -1;
      std::vector<float> out =
          f->Compute(std::vector<float>(static_cast<size_t>(n), 0.1f), &frames);
      EXPECT_EQ(out.size(), static_cast<size_t>(cfg.NMels * frames));
      EXPECT_EQ(f->OutLen(n), frames);
    }
  }
}

}  // namespace
}  // namespace asr
