#include "asr/chunker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace asr {
namespace {

constexpr int kRate = 16000;
constexpr size_t kBlock = 320;  // 20 ms
constexpr float kLoud = 0.1f;
constexpr float kQuiet = 0.001f;

// Builds audio from stretches of loud and quiet samples.
class Audio {
 public:
  Audio& Loud(double seconds) { return Add(seconds, kLoud); }
  Audio& Quiet(double seconds) { return Add(seconds, kQuiet); }
  const std::vector<float>& samples() const { return x_; }

 private:
  Audio& Add(double seconds, float v) {
    const auto n = static_cast<size_t>(seconds * kRate + 0.5);
    for (size_t i = 0; i < n; ++i) x_.push_back(i % 2 ? v : -v);
    return *this;
  }
  std::vector<float> x_;
};

struct Phrase {
  int64_t push;  // 1-based number of the push that returned it
  size_t size;
};

// Pushes `x` in 20 ms blocks; the phrases returned and the samples held at
// the end.
std::vector<Phrase> PushAll(LiveChunker* c, const std::vector<float>& x) {
  std::vector<Phrase> out;
  int64_t push = 0;
  for (size_t at = 0; at < x.size(); at += kBlock) {
    ++push;
    std::vector<float> p = c->Push(std::span(x).subspan(at, std::min(kBlock, x.size() - at)));
    if (!p.empty()) out.push_back({push, p.size()});
  }
  return out;
}

LiveChunker Dictation() { return NewLiveChunker(kRate, 0.7, 0.4, 20); }

TEST(LiveChunker, CutsInTheMiddleOfAPause) {
  LiveChunker c = Dictation();
  std::vector<Phrase> got = PushAll(&c, Audio().Loud(0.5).Quiet(0.7).samples());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].push, 25 + 35);  // the push completing the 11200th quiet sample
  EXPECT_EQ(got[0].size, 8000u + 5600u);
  EXPECT_EQ(c.buffered(), 5600);
  // The kept half of the pause opens the next phrase, and holds no speech.
  got = PushAll(&c, Audio().Loud(0.5).Quiet(0.7).samples());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size, 5600u + 8000u + 5600u);
  EXPECT_TRUE(c.Flush().empty());
}

TEST(LiveChunker, LongPhrases) {
  const struct {
    const char* name;
    std::vector<float> audio;
    std::vector<size_t> phrases;  // sizes, each returned by push 1000 (20 s)
    int64_t held;
  } cases[] = {
      {"too little speech is dropped", Audio().Loud(0.3).Quiet(19.7).samples(), {}, 0},
      {"no pause: the whole buffer", Audio().Loud(20).samples(), {320000}, 0},
      {"cut at the last short pause",
       Audio().Loud(12).Quiet(0.35).Loud(7.65).samples(),
       {194400},
       320000 - 194400},
      {"a pause in the first quarter is not used",
       Audio().Loud(2).Quiet(0.35).Loud(17.65).samples(),
       {320000},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveChunker chunker = Dictation();
    std::vector<Phrase> got = PushAll(&chunker, c.audio);
    ASSERT_EQ(got.size(), c.phrases.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].push, 1000);
      EXPECT_EQ(got[i].size, c.phrases[i]);
    }
    EXPECT_EQ(chunker.buffered(), c.held);
  }
}

TEST(LiveChunker, QuietAfterTooLittleSpeechNeverMakesAPhrase) {
  LiveChunker c = Dictation();
  EXPECT_TRUE(PushAll(&c, Audio().Loud(0.3).Quiet(30).samples()).empty());
  EXPECT_EQ(c.buffered(), 10 * kRate + 4800);  // dropped at 20 s, then 10.3 s more
  EXPECT_TRUE(c.Flush().empty());
}

TEST(LiveChunker, FlushNeedsAMomentOfSpeech) {
  const struct {
    double loud;
    bool phrase;
  } cases[] = {{0.1, false}, {0.2, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.loud);
    LiveChunker c = Dictation();
    const std::vector<float> x = Audio().Quiet(0.2).Loud(k.loud).Quiet(0.1).samples();
    EXPECT_TRUE(PushAll(&c, x).empty());
    std::vector<float> last = c.Flush();
    EXPECT_EQ(last, k.phrase ? x : std::vector<float>{});
    EXPECT_EQ(c.buffered(), 0);
    EXPECT_TRUE(c.Flush().empty());
  }
}

// Whatever the audio, every sample pushed comes out once, in order: in a
// phrase, in the final flush, or in a drop of a stretch without enough
// speech; and no push returns more than one phrase.
TEST(LiveChunker, EverySampleAccountedFor) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> len(0.02, 2.5);
    std::uniform_int_distribution<int> kind(0, 9);
    Audio audio;
    while (audio.samples().size() < static_cast<size_t>(150 * kRate)) {
      int k = kind(rng);
      if (k < 5) {
        audio.Loud(len(rng));
      } else if (k < 9) {
        audio.Quiet(len(rng) * 0.6);
      } else if (seed % 2) {
        audio.Loud(22);  // longer than a phrase may be
      } else {
        audio.Quiet(23).Loud(0.1);  // a long silence: dropped
      }
    }
    const std::vector<float>& x = audio.samples();
    LiveChunker c = Dictation();
    std::vector<float> out;
    int64_t held = 0;
    int drops = 0;
    for (size_t at = 0; at < x.size(); at += kBlock) {
      std::span<const float> block = std::span(x).subspan(at, std::min(kBlock, x.size() - at));
      std::vector<float> phrase = c.Push(block);
      const int64_t before = held + static_cast<int64_t>(block.size());
      held = c.buffered();
      if (!phrase.empty()) {
        ASSERT_EQ(before, static_cast<int64_t>(phrase.size()) + held);
        out.insert(out.end(), phrase.begin(), phrase.end());
      } else if (held < before) {
        // Dropped: the whole buffer, at the longest length, with too little speech.
        ASSERT_EQ(held, 0);
        ASSERT_GE(before, 20 * kRate);
        const auto dropped = std::span(x).subspan(out.size(), static_cast<size_t>(before));
        EXPECT_LT(std::count_if(dropped.begin(), dropped.end(),
                                [](float v) { return std::abs(v) >= kQuietLevel; }),
                  6400);
        out.insert(out.end(), dropped.begin(), dropped.end());
        ++drops;
      }
    }
    std::vector<float> last = c.Flush();
    out.insert(out.end(), last.begin(), last.end());
    if (last.empty()) out.insert(out.end(), x.begin() + static_cast<int64_t>(out.size()), x.end());
    EXPECT_EQ(out, x);
    if (seed % 2 == 0) {
      EXPECT_GT(drops, 0);
    }
  }
}

// Speech-like audio: syllables (a tone under a rising and falling envelope,
// so each starts and ends quietly) between short gaps.
std::vector<float> Syllables(double seconds) {
  std::vector<float> x;
  while (static_cast<double>(x.size()) < seconds * kRate) {
    for (int i = 0; i < 3200; ++i) {  // 0.2 s
      double env = std::sin(std::numbers::pi * i / 3200);
      x.push_back(static_cast<float>(0.3 * env * std::sin(2 * std::numbers::pi * 150 * i / kRate)));
    }
    x.insert(x.end(), 1600, kQuiet);  // 0.1 s
  }
  return x;
}

// A phrase that reaches the longest length is cut at its last short pause;
// the audio kept after that cut holds many quiet samples between syllables,
// which must not count as one pause: every cut falls inside a real pause.
TEST(LiveChunker, CutsOnlyInsidePauses) {
  std::vector<float> x = Syllables(12);
  x.insert(x.end(), 4800, kQuiet);  // with the syllables' own gap, 0.4 s
  // From 12.3 s on, the longest length (20 s) ends at the start of a gap.
  const std::vector<float> rest = Syllables(10);
  x.insert(x.end(), rest.begin(), rest.end());
  x.insert(x.end(), 16000, kQuiet);
  LiveChunker c = Dictation();
  size_t at = 0;
  int phrases = 0;
  for (size_t i = 0; i < x.size(); i += kBlock) {
    std::vector<float> p = c.Push(std::span(x).subspan(i, std::min(kBlock, x.size() - i)));
    if (p.empty()) continue;
    ++phrases;
    at += p.size();
    SCOPED_TRACE(at);
    ASSERT_GE(at, 2400u);
    for (size_t j = at - 2400; j < at + 2400; ++j) ASSERT_LT(std::abs(x[j]), kQuietLevel) << j;
  }
  EXPECT_EQ(phrases, 2);
}

TEST(Silences, CentresOfLongQuietRuns) {
  EXPECT_EQ(Silences(Audio().Loud(1).Quiet(0.5).Loud(1).samples(), kRate, -35, 0.3),
            std::vector<double>{1.25});
  EXPECT_EQ(
      Silences(Audio().Quiet(0.4).Loud(1).Quiet(0.2).Loud(1).Quiet(2).samples(), kRate, -35, 0.3),
      std::vector<double>{0.2});
  // The level decides what is quiet.
  EXPECT_TRUE(Silences(Audio().Loud(1).Quiet(0.5).Loud(1).samples(), kRate, -70, 0.3).empty());
}

// The per-sample scan over one stretch, as a reference.
std::vector<double> LiteralSilences(std::span<const float> x, double minSeconds) {
  const auto min_run = static_cast<int64_t>(std::floor(minSeconds * kRate));
  std::vector<double> out;
  int64_t start = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(x.size()); ++i) {
    if (std::abs(x[static_cast<size_t>(i)]) < kQuietLevel) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      if (i - start >= min_run) out.push_back(static_cast<double>(start + i) * 0.5 / kRate);
      start = -1;
    }
  }
  return out;
}

// Runs found once, pushed in blocks of any size, give every stretch's
// silences of any longer minimum exactly as a scan of that stretch does.
TEST(Silences, RunsFoundOnceAnswerForAnyStretch) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    Audio a;
    for (int k = 0; k < 30; ++k) {
      const double len = std::uniform_real_distribution<double>(0.0, 3.0)(rng);
      (k % 2 ? a.Quiet(len) : a.Loud(len * 0.3));
    }
    const std::vector<float>& x = a.samples();
    const auto n = static_cast<int64_t>(x.size());
    QuietRunFinder finder(-35, static_cast<int64_t>(std::floor(0.3 * kRate)));
    for (int64_t at = 0; at < n;) {
      const int64_t len = std::min<int64_t>(n - at, 1 + static_cast<int64_t>(rng() % 40000));
      finder.Push(
          std::span<const float>(x).subspan(static_cast<size_t>(at), static_cast<size_t>(len)));
      at += len;
    }
    const std::vector<QuietRun> runs = finder.Finish();
    for (int k = 0; k < 20; ++k) {
      int64_t first = static_cast<int64_t>(rng() % static_cast<uint64_t>(n + 1));
      int64_t last = static_cast<int64_t>(rng() % static_cast<uint64_t>(n + 1));
      if (k == 0) first = 0, last = n;
      if (first > last) std::swap(first, last);
      for (double min : {0.3, 0.7, 2.5}) {
        SCOPED_TRACE(::testing::Message() << trial << ": " << first << "–" << last << " ≥ " << min);
        const auto stretch = std::span<const float>(x).subspan(static_cast<size_t>(first),
                                                               static_cast<size_t>(last - first));
        EXPECT_EQ(SilencesOf(runs, first, last, kRate, min), LiteralSilences(stretch, min));
        EXPECT_EQ(Silences(stretch, kRate, -35, min), LiteralSilences(stretch, min));
      }
    }
  }
}

TEST(EdgeQuiet, CountsFromEachEnd) {
  const std::vector<float> x =
      Audio().Quiet(100.0 / kRate).Loud(0.01).Quiet(37.0 / kRate).samples();
  EXPECT_EQ(LeadingQuiet(x), 100);
  EXPECT_EQ(TrailingQuiet(x), 37);
  const std::vector<float> quiet(500, kQuiet);
  EXPECT_EQ(LeadingQuiet(quiet), 500);
  EXPECT_EQ(TrailingQuiet(quiet), 500);
  EXPECT_EQ(LeadingQuiet({}), 0);
}

}  // namespace
}  // namespace asr
