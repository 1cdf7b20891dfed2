/*
 * Checks the chunk geometry on inputs small enough to work out by hand. Chunk starts and nearest
 * frames come first, since the later tests place their expected values on frames derived from
 * them. Decoding, aggregation and speaker counting then run on synthetic chunks whose values
 * differ by chunk, so that each expected number shows which chunks landed on a frame.
 */
#include "diarize/chunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diarize {
namespace {

TEST(Chunks, Starts) {
  struct Case {
    int64_t samples;
    double step;
    std::vector<int64_t> starts;
  };
  // 250000 samples at step 2.5 (40000 samples) hold full chunks at 0, 40000 and 80000; the last
  // ends at 240000, so the 10000 samples left over need one more at 120000.
  const Case cases[] = {
      {0, 1, {0}},
      {80000, 1, {0}},
      {160000, 1, {0}},
      {168000, 1, {0, 16000}},
      {192000, 1, {0, 16000, 32000}},
      {240000, 2.5, {0, 40000, 80000}},
      {250000, 2.5, {0, 40000, 80000, 120000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, step " << c.step);
    EXPECT_EQ(chunkStarts(c.samples, c.step), c.starts);
  }
  EXPECT_EQ(chunkStarts(26 * 16000, 1).size(), 17u);  // two network batches: 16 and 1
}

TEST(Chunks, ClosestFrameAgreesWithLongDouble) {
  EXPECT_EQ(closest(0), 0);
  EXPECT_EQ(closest(1), 59);
  EXPECT_EQ(closest(12), 711);
  for (int i = 0; i <= 20000; ++i) {
    const double t = i * 0.5;
    const long double want =
        std::round((static_cast<long double>(t) + 0.03096875L - 0.03096875L) / 0.016875L);
    ASSERT_EQ(closest(t), static_cast<int64_t>(want)) << t;
  }
}

TEST(Chunks, DecodeTakesFirstBestClass) {
  std::vector<float> scores(kChunkFrames * kClasses, 0.0f);  // frame 0: all equal, nobody
  auto frame = [&](int f) { return &scores[f * kClasses]; };
  frame(1)[5] = 2;                // speakers 0 and 2
  frame(2)[3] = frame(2)[4] = 1;  // tie: class 3 comes first
  // Class 6 outscores class 1 here and marks speakers 1 and 2.
  frame(3)[6] = 0.5f;
  frame(3)[1] = 0.25f;
  const std::vector<Activity> a = decodeScores(scores.data(), 1);
  ASSERT_EQ(a.size(), 1u);
  auto row = [&](int f) { return std::vector<float>(&a[0][f * 3], &a[0][f * 3] + 3); };
  EXPECT_EQ(row(0), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(row(1), (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(row(2), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(row(3), (std::vector<float>{0, 1, 1}));
}

TEST(Chunks, AggregateOverlapsAndSkipsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> m(3, std::vector<double>(kChunkFrames * 2));
  for (int c = 0; c < 3; ++c) {
    for (int f = 0; f < kChunkFrames; ++f) {
      m[c][f * 2] = c + 1;
      m[c][f * 2 + 1] = c == 0 ? nan : 10;
    }
  }
  const std::vector<double> mean = aggregate(m, 2, false, 1, -1);
  const std::vector<double> sum = aggregate(m, 2, true, 1, -1);
  // Three chunks 1 s apart end at 12 s, and closest(12) + 1 = 712 output frames.
  ASSERT_EQ(mean.size(), 712u * 2);
  auto at = [](const std::vector<double>& v, int t, int k) { return v[t * 2 + k]; };
  EXPECT_EQ(at(mean, 0, 0), 1);
  EXPECT_EQ(at(mean, 0, 1), -1);    // only NaN landed here
  EXPECT_EQ(at(mean, 59, 0), 1.5);  // chunks 0 and 1
  EXPECT_EQ(at(sum, 59, 0), 3);
  // The chunks begin at frames 0, 59 and 119, so all three cover frame 200: (1 + 2 + 3) / 3 = 2.
  // In column 1 chunk 0 is NaN, which leaves 10 + 10.
  EXPECT_EQ(at(mean, 200, 0), 2);  // chunks 0, 1 and 2
  EXPECT_EQ(at(sum, 200, 1), 20);
  EXPECT_EQ(at(mean, 707, 0), 3);   // the last chunk's last frame: 119 + 588
  EXPECT_EQ(at(mean, 711, 0), -1);  // 589 frames fall short of 10 s
  EXPECT_TRUE(aggregate({}, 2, false, 1, 0).empty());
}

TEST(Chunks, SpeakerCountRoundsHalvesToEven) {
  auto chunk = [](int speakers) {
    Activity a(kChunkFrames * kLocalSpeakers, 0.0f);
    for (int f = 0; f < kChunkFrames; ++f) {
      for (int l = 0; l < speakers; ++l) a[f * kLocalSpeakers + l] = 1;
    }
    return a;
  };
  struct Case {
    int first, second, overlap;
  };
  // Overlap means of 0.5, 1.5 and 2.5 must give 0, 2 and 2; rounding halves up would give 1, 2 and
  // 3.
  const Case cases[] = {{0, 1, 0}, {1, 2, 2}, {2, 3, 2}, {1, 1, 1}, {3, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " and " << c.second);
    const std::vector<int> counts = speakerCount({chunk(c.first), chunk(c.second)}, 1);
    ASSERT_EQ(counts.size(), static_cast<size_t>(closest(11) + 1));
    EXPECT_EQ(counts[10], c.first);
    // The second chunk starts at frame 59, so frame 10 belongs to the first alone, frame 300 to
    // both and frame 647 to the second alone.
    EXPECT_EQ(counts[300], c.overlap);
    EXPECT_EQ(counts[59 + 588], c.second);
    EXPECT_EQ(counts.back(), 0);  // past the last chunk's frames
  }
}

}  // namespace
}  // namespace diarize
