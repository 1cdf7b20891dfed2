/*
 * Tests the linear Resample and the filtering StreamResampler on generated noise, sines and small
 * literals. Stream drives the streaming class as a caller would, pushing a signal in blocks and
 * flushing once, and most checks compare its result with something worked out separately.
 * LiteralResampler supplies the reference values by computing the filter formula directly over a
 * whole signal. The noise comes from fixed seeds, so a failing case can be run again on the same
 * samples.
 */
#include "asr/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace asr {
namespace {

// The streaming filter written straight from its formula: a sine and a
// cosine per tap. The program's resampler takes its weights from a table and
// must stay within 1e-5 of this.
class LiteralResampler {
 public:
  // For 48000 → 16000 the step is 3, the cutoff 0.45 × 1/3 = 0.15 and the half-width ⌈8 ÷ 0.15⌉ =
  // 54 input samples. These must be the same expressions as in StreamResampler, or the two would
  // compare different filters.
  LiteralResampler(int from, int to)
      : step_(static_cast<double>(from) / to),
        cutoff_(0.45 * std::min(1.0, static_cast<double>(to) / from)),
        half_(static_cast<int64_t>(std::ceil(8.0 / cutoff_))) {}

  // Expects the whole signal in one call. pos_ is not reset at the end, so use a new object for
  // each signal.
  std::vector<float> Run(const std::vector<float>& x) {
    std::vector<float> out;
    const auto end = static_cast<int64_t>(x.size());
    for (;;) {
      const auto p = static_cast<int64_t>(std::floor(pos_));
      if (p >= end) break;
      double sum = 0, total = 0;
      for (int64_t j = p - half_ + 1; j <= p + half_; ++j) {
        const double d = pos_ - static_cast<double>(j);
        // At a whole position the last tap, j = p + half, lies exactly half away and is dropped
        // here. With a fraction the window uses all 2·half taps.
        if (std::abs(d) >= static_cast<double>(half_)) continue;
        double k = d == 0 ? 2 * cutoff_
                          : std::sin(2 * std::numbers::pi * cutoff_ * d) / (std::numbers::pi * d);
        k *= 0.5 + 0.5 * std::cos(std::numbers::pi * d / static_cast<double>(half_));
        // The weight is counted even when its sample lies outside the signal. Missing samples thus
        // act as zeros, and outputs near both ends fade instead of being scaled up.
        total += k;
        if (j >= 0 && j < end) sum += x[static_cast<size_t>(j)] * k;
      }
      out.push_back(static_cast<float>(total != 0 ? sum / total : sum));
      pos_ += step_;
    }
    return out;
  }

 private:
  double step_, cutoff_;
  int64_t half_;
  double pos_ = 0;
};

std::vector<float> Noise(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = u(rng);
  return x;
}

std::vector<float> Sine(int64_t n, double hz, int rate) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return x;
}

// A refused rate pair marks the test as failed but still returns a null pointer, so pass only
// rates the factory accepts.
std::unique_ptr<StreamResampler> NewOrDie(int from, int to) {
  std::unique_ptr<StreamResampler> r;
  EXPECT_TRUE(NewStreamResampler(from, to, &r).ok());
  return r;
}

// `block` must be above zero, or the loop would not advance. The last block may be shorter than
// the others.
std::vector<float> Stream(int from, int to, const std::vector<float>& x, size_t block) {
  auto r = NewOrDie(from, to);
  std::vector<float> out;
  for (size_t at = 0; at < x.size(); at += block) {
    std::span<const float> part(x.data() + at, std::min(block, x.size() - at));
    std::vector<float> got = r->Push(part);
    out.insert(out.end(), got.begin(), got.end());
  }
  std::vector<float> tail = r->Flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(Resample, Linear) {
  std::vector<float> out;
  // Four samples become 4 × 3000 ÷ 2000 = 6, read 2/3 apart. The last falls at 3.33, past the
  // final sample, where both neighbours are clamped to index 3 and the result is 3.
  ASSERT_TRUE(Resample(std::vector<float>{0, 1, 2, 3}, 2000, 3000, &out).ok());
  ASSERT_EQ(out.size(), 6u);
  const float expect[] = {0, 2 / 3.0f, 4 / 3.0f, 2, 8 / 3.0f, 3};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expect[i], 1e-6) << i;

  std::vector<float> x = Noise(48000, 1);
  ASSERT_TRUE(Resample(x, 48000, 16000, &out).ok());
  EXPECT_EQ(out.size(), 16000u);
  // Output 5 sits at input position 5 × 3 = 15 with no fraction, so the sample must come through
  // bit for bit.
  EXPECT_EQ(out[5], x[15]);
  ASSERT_TRUE(Resample(x, 16000, 16000, &out).ok());
  EXPECT_EQ(out, x);
  ASSERT_TRUE(Resample({}, 8000, 16000, &out).ok());
  EXPECT_TRUE(out.empty());
}

TEST(Resample, RefusesBadRates) {
  const std::pair<int, int> rates[] = {
      {0, 16000}, {16000, 0}, {-8000, 16000},       {kMaxRate + 1, 16000},
      {1, 16000}, {16000, 1}, {kMinRate - 1, 16000}};
  for (auto [from, to] : rates) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    std::vector<float> out;
    EXPECT_TRUE(Resample(std::vector<float>(100, 0.5f), from, to, &out).Is(kErrBadRate));
    std::unique_ptr<StreamResampler> r;
    EXPECT_TRUE(NewStreamResampler(from, to, &r).Is(kErrBadRate));
    EXPECT_EQ(r, nullptr);
  }
  // The lowest rate still converts, to at most 16 times its input.
  std::vector<float> out;
  ASSERT_TRUE(Resample(std::vector<float>(100, 0.5f), kMinRate, 16000, &out).ok());
  EXPECT_EQ(out.size(), 1600u);
}

TEST(StreamResampler, EqualRatesPassThrough) {
  auto r = NewOrDie(16000, 16000);
  const std::vector<float> block = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(r->Push(block), block);
  EXPECT_EQ(r->Push(block), block);
  // With equal rates Push has already handed everything back, so nothing is left to flush.
  EXPECT_TRUE(r->Flush().empty());
}

// An output sample is ready once the right half of its window is buffered:
// the first one (at position 0) comes with input sample half + 2, the second
// with ⌊step⌋ + half + 2.
TEST(StreamResampler, WaitsForHalfAWindow) {
  const struct {
    int from;
    double step;
    int half;
  } cases[] = {{8000, 0.5, 18},
               {22050, 1.378125, 25},
               {32000, 2.0, 36},
               {44100, 2.75625, 49},
               {48000, 3.0, 54}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto r = NewOrDie(c.from, 16000);
    std::vector<int> ready;  // input count at which each output came
    const float one = 0.5f;
    for (int n = 1; ready.size() < 2; ++n) {
      // One push can release several outputs. From 8000 Hz, positions 0 and 0.5 share the same
      // whole part, so both come with sample 20 and `n` is recorded twice.
      for (size_t k = r->Push(std::span(&one, 1)).size(); k > 0; --k) ready.push_back(n);
    }
    EXPECT_EQ(ready[0], c.half + 2);
    EXPECT_EQ(ready[1], static_cast<int>(std::floor(c.step)) + c.half + 2);
  }
}

// The output does not depend on how the input is cut into blocks, to the
// bit, and it holds as many samples as the formula gives.
TEST(StreamResampler, BlockSizeInvariant) {
  for (int from : {8000, 22050, 44100, 48000}) {
    // The extra 1234 samples keep the length from being a multiple of sizes such as 160 and 480,
    // so the stream also ends on a short block.
    const std::vector<float> x = Noise(from + 1234, static_cast<unsigned>(from));
    const std::vector<float> whole = Stream(from, 16000, x, x.size());
    for (size_t block : {1, 2, 7, 160, 441, 480, 1000, 5000}) {
      SCOPED_TRACE(std::to_string(from) + " Hz, blocks of " + std::to_string(block));
      // Exact equality can hold because an output waits until its right-hand taps are buffered,
      // and positions advance by the same additions however the input is cut.
      EXPECT_EQ(Stream(from, 16000, x, block), whole);
    }
  }
  EXPECT_EQ(Stream(48000, 16000, Noise(48000, 5), 480).size(), 16000u);
  // 882000 samples ÷ 2.75625 is exactly 320000, yet one more is expected. The step has no exact
  // double form, and its repeated addition ends just below 882000, which still counts as inside
  // the input.
  EXPECT_EQ(Stream(44100, 16000, Noise(20 * 44100, 6), 441).size(), 320001u);
}

TEST(StreamResampler, MatchesTheFormula) {
  for (int from : {8000, 22050, 32000, 44100, 48000}) {
    SCOPED_TRACE(from);
    const std::vector<float> x = Noise(10 * from, static_cast<unsigned>(from) + 1);
    const std::vector<float> got = Stream(from, 16000, x, static_cast<size_t>(from / 100));
    const std::vector<float> want = LiteralResampler(from, 16000).Run(x);
    // Both sides add the same step to their position, so rounding drifts alike and the counts must
    // agree before samples are compared pairwise.
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(got[i]) - want[i]));
    }
    EXPECT_LE(worst, 1e-5);
  }
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// Speech-band tones pass almost unchanged; tones above the new Nyquist
// frequency are removed.
TEST(StreamResampler, PassesSpeechStopsAliases) {
  for (int from : {22050, 44100, 48000}) {
    SCOPED_TRACE(from);
    const std::vector<float> tone = Stream(from, 16000, Sine(from, 1000, from), 480);
    double worst = 0;
    // The first and last thousand outputs are skipped because windows there reach beyond the
    // signal and fade. In between, output i is compared with the tone at i ÷ 16000 s, so a delay
    // would fail too.
    for (size_t i = 1000; i < 15000; ++i) {
      const double want = std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 16000);
      worst = std::max(worst, std::abs(tone[i] - want));
    }
    EXPECT_LT(worst, 1e-4);
    // Without the filter a 10000 Hz tone would fold to 6000 Hz at the new rate. The input rates
    // used here are all above 20000 Hz, so they can carry it.
    const std::vector<float> alias = Stream(from, 16000, Sine(from, 10000, from), 480);
    EXPECT_LT(Rms(alias, 1000, 15000), 1e-3);  // below −60 dB
  }
}

}  // namespace
}  // namespace asr
