// The system speaker under Windows (and wine): PlaySoundW on the cue-sized
// WAV image, which must stay readable while it plays.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "win/sound.h"

namespace win {
namespace {

Pcm Tone(double hz) {
  std::vector<float> x(1760);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * hz * i / kSoundRate));
  }
  return std::make_shared<const std::vector<float>>(std::move(x));
}

// Two sounds played over and over (their images made once each), the
// speaker gone while the last one may still play.
TEST(WinSpeakerTest, PlaysInMemoryImagesAsynchronously) {
  const Pcm low = Tone(880), high = Tone(1320);
  auto speaker = NewSystemSpeaker();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(speaker->Play(i % 2 == 0 ? low : high).ok()) << i;
  }
  speaker.reset();
}

}  // namespace
}  // namespace win
