#include "win/sound.h"

#include <gtest/gtest.h>

#include <cstring>

namespace win {
namespace {

uint32_t At32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);  // little-endian hosts (x86, the Windows tree)
  return v;
}

int16_t Sample(const std::string& s, size_t i) {
  int16_t v = 0;
  std::memcpy(&v, s.data() + 44 + 2 * i, 2);
  return v;
}

TEST(WavImageTest, IsAMonoSixteenBitFileOfTheSamples) {
  const std::vector<float> pcm = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f};
  const std::string wav = WavImage(pcm, 16000);
  ASSERT_EQ(wav.size(), 44 + 2 * pcm.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(At32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(At32(wav, 24), 16000u);
  EXPECT_EQ(At32(wav, 28), 32000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(At32(wav, 40), 2 * pcm.size());
  const int16_t want[] = {0, 16384, -16384, 32767, -32767, 32767, -32767};
  for (size_t i = 0; i < pcm.size(); ++i) EXPECT_EQ(Sample(wav, i), want[i]) << i;
}

}  // namespace
}  // namespace win
