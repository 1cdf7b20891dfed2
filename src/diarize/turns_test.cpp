/*
 * Checks turn building from the smallest step to the whole path. Merging and interval extraction
 * are tested on hand-made input with exact expected times; buildTurns is tested on silence, on one
 * continuous speaker and on random overlapping speech. Talking supplies chunks with one stretch of
 * activity, and speakerCount derives the counts from the same chunks that go into buildTurns.
 */
#include "diarize/turns.h"

#include <gtest/gtest.h>

#include <random>

#include "diarize/turn_testing.h"

namespace diarize {

namespace {

TEST(Turns, MergeShortTurns) {
  struct Case {
    const char* name;
    std::vector<Turn> in;
    std::vector<Turn> want;
  };
  // A 0.2 s turn goes to the longer neighbour: 5 s before beats 2 s after, while 1 s before loses
  // to 2 s after. In the last case the first turn passes its start to the second, which is still
  // short at 0.15 s but stays because there is no neighbour left to take it.
  const Case cases[] = {
      {"a single short turn stays", {{1, 1.2, 0}}, {{1, 1.2, 0}}},
      {"short turn goes to the longer turn before",
       {{0, 5, 0}, {5, 5.2, 1}, {5.2, 7.2, 2}},
       {{0, 5.2, 0}, {5.2, 7.2, 2}}},
      {"short turn goes to the longer turn after",
       {{0, 1, 0}, {1, 1.2, 1}, {1.2, 3.2, 2}},
       {{0, 1, 0}, {1, 3.2, 2}}},
      {"same speaker 0.067 s apart joins", {{0, 1, 0}, {1.067, 2, 0}}, {{0, 2, 0}}},
      {"same speaker 0.068 s apart stays", {{0, 1, 0}, {1.068, 2, 0}}, {{0, 1, 0}, {1.068, 2, 0}}},
      {"other speakers never join", {{0, 1, 0}, {1, 2, 1}}, {{0, 1, 0}, {1, 2, 1}}},
      {"a short overlapping turn never shortens the turn before",
       {{0, 10, 0}, {2, 2.2, 1}},
       {{0, 10, 0}}},
      {"short turns with nothing kept yet", {{0, 0.1, 0}, {0.05, 0.15, 1}}, {{0, 0.15, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergeShortTurns(c.in, 0.3), c.want);
  }
}

TEST(Turns, IntervalsUseFrameCentres) {
  FrameActivity a{40, 2, std::vector<float>(80, 0.0f)};
  for (int t = 0; t < 10; ++t) a.values[t * 2] = 1;   // speaker 0 from the first frame
  for (int t = 30; t < 40; ++t) a.values[t * 2] = 1;  // and again to the last frame
  for (int t = 5; t < 8; ++t) a.values[t * 2 + 1] = 1;
  // Frames 0 to 9 end at the centre of frame 10 (0.2 s), whereas the stretch reaching the last
  // frame ends at the centre of frame 39 (0.689 s). The turns of both speakers are interleaved by
  // start time.
  const std::vector<Turn> want = {{0.031, 0.2, 0}, {0.115, 0.166, 1}, {0.537, 0.689, 0}};
  EXPECT_EQ(intervals(a), want);
}

// Activities where local speaker 0 talks in [from, to) frames of every chunk.
std::vector<Activity> Talking(int chunks, int from, int to, int local = 0) {
  std::vector<Activity> seg(chunks, Activity(kChunkFrames * kLocalSpeakers, 0.0f));
  for (Activity& a : seg) {
    // An empty range, from equal to to, leaves every chunk silent.
    for (int f = from; f < to; ++f) a[f * 3 + local] = 1;
  }
  return seg;
}

TEST(Turns, SilenceAndOneSpeaker) {
  const std::vector<Activity> silent = Talking(3, 0, 0);
  // The assignment names three clusters although nobody talks; they must not show up as turns or
  // in the speaker count.
  const Result none =
      buildTurns(silent, std::vector<Assignment>(3, {0, 1, 2}), speakerCount(silent, 1), 1);
  EXPECT_TRUE(none.Turns.empty());
  EXPECT_TRUE(none.ExclusiveTurns.empty());
  EXPECT_EQ(none.NumSpeakers, 0);

  // One person as cluster 3: renumbered to 0.
  const std::vector<Activity> one = Talking(3, 0, kChunkFrames);
  const Result r = buildTurns(one, std::vector<Assignment>(3, {3, kNoSpeaker, kNoSpeaker}),
                              speakerCount(one, 1), 1);
  EXPECT_EQ(r.NumSpeakers, 1);
  // The three chunks overlap in time, and their shared speech must come out as one turn instead of
  // one per chunk.
  ASSERT_EQ(r.Turns.size(), 1u);
  // Frames past the last chunk's 589 have no count: the turn ends at frame 708.
  EXPECT_EQ(r.Turns[0], (Turn{0.031, 11.978, 0}));
  EXPECT_EQ(r.ExclusiveTurns, r.Turns);
}

TEST(Turns, ExclusiveTurnsNeverOverlap) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int chunks = 3 + static_cast<int>(rng() % 10);
    std::vector<Activity> seg(chunks, Activity(kChunkFrames * kLocalSpeakers, 0.0f));
    std::vector<Assignment> assignment(chunks);
    for (int c = 0; c < chunks; ++c) {
      for (int l = 0; l < kLocalSpeakers; ++l) {
        int from = static_cast<int>(rng() % kChunkFrames);
        // Stretches last up to 299 frames and are cut at the chunk's end. Each local speaker draws
        // its own, so they often overlap.
        int to = std::min<int>(kChunkFrames, from + static_cast<int>(rng() % 300));
        for (int f = from; f < to; ++f) seg[c][f * 3 + l] = 1;
      }
      std::vector<int> speakers = {0, 1, 2, 3};
      // Taking the first three of a shuffled list gives a chunk three different clusters out of
      // four, and the pairing of local speaker and cluster changes from chunk to chunk.
      std::shuffle(speakers.begin(), speakers.end(), rng);
      assignment[c] = {speakers[0], speakers[1], speakers[2]};
    }
    const Result r = buildTurns(seg, assignment, speakerCount(seg, 1), 1);
    for (size_t i = 1; i < r.ExclusiveTurns.size(); ++i) {
      // Neighbouring turns may touch at the same frame centre. The margin allows for one
      // millisecond of rounding and a little floating-point error.
      EXPECT_GE(r.ExclusiveTurns[i].Start, r.ExclusiveTurns[i - 1].End - 0.001 - 1e-9) << i;
    }
    for (const Turn& t : r.Turns) {
      // Renumbering must leave speakers from 0 to NumSpeakers - 1, though the clusters went up to
      // 3.
      EXPECT_GE(t.Speaker, 0);
      EXPECT_LT(t.Speaker, r.NumSpeakers);
    }
  }
}

}  // namespace
}  // namespace diarize
