/*
 * Measures the finished cues instead of comparing stored samples: length, peak level, zeros at the
 * note borders and the stronger pitch in each half. The last test feeds each cue to the live
 * chunker in small blocks and expects no phrase.
 */
#include "core/cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "asr/chunker.h"

namespace core {
namespace {

// Correlates the samples with a cosine and a sine at hz and adds the squares, so the tone's phase
// does not matter. The sum is not divided by the length: compare only spans of equal size.
double PowerAt(std::span<const float> x, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / win::kSoundRate;
    re += x[i] * std::cos(a);
    im -= x[i] * std::sin(a);
  }
  return re * re + im * im;
}

TEST(CuesTest, ShortQuietAndSilentAtTheEnds) {
  for (const win::Pcm& cue : {StartCue(), StopCue()}) {
    ASSERT_TRUE(cue);
    const std::vector<float>& x = *cue;
    EXPECT_EQ(x.size(), static_cast<size_t>(2 * kCueNoteSamples));
    EXPECT_LE(x.size(), static_cast<size_t>(win::kSoundRate * 120 / 1000));
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(20 * std::log10(peak), -12.0, 0.05);
    EXPECT_EQ(x.front(), 0.0f);
    EXPECT_EQ(x.back(), 0.0f);
    // Each note starts and ends at zero too, and rises over its fade.
    const auto note = static_cast<size_t>(kCueNoteSamples);
    EXPECT_EQ(x[note - 1], 0.0f);
    EXPECT_EQ(x[note], 0.0f);
    float fade_peak = 0;
    // In the first quarter of the fade the gain stays below 0.5 − 0.5·cos(π/4) ≈ 0.146, under the
    // 0.25 checked.
    for (size_t i = 0; i < static_cast<size_t>(kCueFadeSamples) / 4; ++i)
      fade_peak = std::max(fade_peak, std::fabs(x[i]));
    EXPECT_LT(fade_peak, 0.25 * kCuePeak);
  }
}

TEST(CuesTest, StartRisesAndStopFalls) {
  struct Case {
    win::Pcm cue;
    double first, second;
  };
  for (const Case& c :
       {Case{StartCue(), kCueLowHz, kCueHighHz}, Case{StopCue(), kCueHighHz, kCueLowHz}}) {
    std::span<const float> x(*c.cue);
    const auto half = static_cast<size_t>(kCueNoteSamples);
    // A factor of 100 in power is 20 dB.
    EXPECT_GT(PowerAt(x.first(half), c.first), 100 * PowerAt(x.first(half), c.second));
    EXPECT_GT(PowerAt(x.last(half), c.second), 100 * PowerAt(x.last(half), c.first));
  }
}

// The microphone can hear the start cue (the stop cue sounds once the
// capture has ended): alone it never makes a phrase.
TEST(CuesTest, HeardAloneACueNeverMakesAPhrase) {
  for (const win::Pcm& cue : {StartCue(), StopCue()}) {
    asr::LiveChunker chunker = asr::NewLiveChunker(win::kSoundRate, 0.7, 0.4, 20);
    std::vector<float> heard(cue->begin(), cue->end());
    // A second of zeros lets the chunker hear the sound end before Flush.
    heard.insert(heard.end(), static_cast<size_t>(win::kSoundRate), 0.0f);
    std::span<const float> all(heard);
    for (size_t at = 0; at < all.size(); at += 320) {
      EXPECT_TRUE(chunker.Push(all.subspan(at, std::min<size_t>(320, all.size() - at))).empty());
    }
    EXPECT_TRUE(chunker.Flush().empty());
  }
}

}  // namespace
}  // namespace core
