#include "diarize/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "base/path.h"
#include "diarize/tone_testing.h"
#include "diarize/turn_testing.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace diarize {

namespace {

namespace fs = std::filesystem;
const std::string kFixtures = SLOGAR_BINARY_DIR "/fixtures/diarize/";

using testing::Aba;
using testing::kToneA;
using testing::kToneB;
using testing::ToneAudio;

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shim_ = &ort::LoadTestShim();
    dir_ = fs::temp_directory_path() /
           ("slogar-diar-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(testing::kTonePackage), dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Folder() const { return base::PathToUtf8(dir_); }
  // Puts a variant network in place of the package's file of the same kind.
  void UseNet(const std::string& net) {
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(kFixtures + "nets/" + net, &bytes).ok());
    const std::string file = net.rfind("segmentation", 0) == 0 ? "segmentation" : "embedding";
    ASSERT_TRUE(win::WriteFileAtomic(Folder() + "/" + file + ".onnx", bytes, 0644).ok());
  }
  std::shared_ptr<Model> MustLoad() {
    std::shared_ptr<Model> m;
    const base::Error err = Model::Load(Folder(), 1, &m);
    EXPECT_TRUE(err.ok()) << err.text();
    return m;
  }

  ort::Shim* shim_ = nullptr;
  fs::path dir_;
};

// Aba(12): A, B, A again, as two speakers.
void ExpectAba(const Result& r) {
  EXPECT_EQ(r.NumSpeakers, 2);
  // Speakers are numbered in the clustering's order, not by first turn.
  const std::vector<Turn> want = {{0, 12, 0}, {12.5, 24.5, 1}, {25, 37, 0}};
  ASSERT_EQ(r.ExclusiveTurns.size(), want.size()) << ::testing::PrintToString(r.ExclusiveTurns);
  const int a = r.ExclusiveTurns[0].Speaker;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.ExclusiveTurns[i].Start, want[i].Start, 0.1);
    EXPECT_NEAR(r.ExclusiveTurns[i].End, want[i].End, 0.1);
    EXPECT_EQ(r.ExclusiveTurns[i].Speaker, want[i].Speaker == 0 ? a : 1 - a);
  }
  EXPECT_EQ(r.Turns, r.ExclusiveTurns);
}

TEST_F(NetworkTest, TwoPeopleTakingTurns) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  std::vector<std::string> stages;
  Result r;
  const base::Error err = m->Run(
      Aba(12), {},
      [&](const std::string& stage, int64_t done, int64_t total) {
        if (done == total) stages.push_back(stage + " " + std::to_string(total));
      },
      nullptr, &r);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(stages, (std::vector<std::string>{"сегментация 28", "отпечатки 28"}));
  ExpectAba(r);
}

// The package's trunk and head as the installer makes them from a whole
// speaker network (the same tone trunk with the pooling and the head).
TEST_F(NetworkTest, TwoPeopleTakingTurnsWithASplitNetwork) {
  for (const std::string file : {"embedding.onnx", "embedding_head.npz"}) {
    fs::copy_file(base::PathFromUtf8(kFixtures + "split/tone/" + file), dir_ / file,
                  fs::copy_options::overwrite_existing);
  }
  auto m = MustLoad();
  ASSERT_TRUE(m);
  Result r;
  const base::Error err = m->Run(Aba(12), {}, nullptr, nullptr, &r);
  ASSERT_TRUE(err.ok()) << err.text();
  ExpectAba(r);
}

// A segmentation network with a fixed batch gets exactly that many chunks a
// run (at 1: one by one; at 12: the last of 28 chunks padded) and gives the
// same turns as one that takes sixteen at a time; above sixteen it is refused.
TEST_F(NetworkTest, SegmentationWithAFixedBatch) {
  Result free;
  {
    auto m = MustLoad();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->Run(Aba(12), {}, nullptr, nullptr, &free).ok());
  }
  const struct {
    const char* net;
    int64_t per_run;
  } cases[] = {{"segmentation_b1.onnx", 1}, {"segmentation_b12.onnx", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net);
    std::vector<int64_t> want;  // chunks done after each run
    for (int64_t d = c.per_run; want.empty() || want.back() < 28; d += c.per_run) {
      want.push_back(std::min<int64_t>(d, 28));
    }
    UseNet(c.net);
    auto m = MustLoad();
    ASSERT_TRUE(m);
    std::vector<int64_t> done;
    const int64_t runs = shim_->calls(ort::Shim::kRun);
    std::vector<Activity> seg;
    const base::Error err = m->segment(
        Aba(12),
        [&](int64_t d, int64_t total) {
          EXPECT_EQ(total, 28);
          done.push_back(d);
        },
        kStep, nullptr, &seg);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(shim_->calls(ort::Shim::kRun) - runs, static_cast<int64_t>(want.size()));
    EXPECT_EQ(done, want);
    EXPECT_EQ(seg.size(), 28u);
    Result r;
    ASSERT_TRUE(m->Run(Aba(12), {}, nullptr, nullptr, &r).ok());
    ExpectAba(r);
    EXPECT_EQ(r.Turns, free.Turns);
    EXPECT_EQ(r.ExclusiveTurns, free.ExclusiveTurns);
  }
  UseNet("segmentation_b17.onnx");  // more than a usual run
  std::shared_ptr<Model> m;
  EXPECT_EQ(Model::Load(Folder(), 1, &m).text(),
            "сеть сегментации: пакет из 17 отрывков больше 16");
  EXPECT_FALSE(m);
}

TEST_F(NetworkTest, SpeakerCountHint) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  Result free, two, one;
  ASSERT_TRUE(m->Run(Aba(12), {}, nullptr, nullptr, &free).ok());
  ASSERT_EQ(free.NumSpeakers, 2);
  // The number the clustering finds by itself changes nothing.
  ASSERT_TRUE(m->Run(Aba(12), {.speakers = 2}, nullptr, nullptr, &two).ok());
  EXPECT_EQ(two.NumSpeakers, 2);
  EXPECT_EQ(two.Turns, free.Turns);
  EXPECT_EQ(two.ExclusiveTurns, free.ExclusiveTurns);
  // Told one person: the three stretches are all speaker 0.
  ASSERT_TRUE(m->Run(Aba(12), {.speakers = 1}, nullptr, nullptr, &one).ok());
  EXPECT_EQ(one.NumSpeakers, 1);
  const double starts[] = {0, 12.5, 25};
  ASSERT_EQ(one.ExclusiveTurns.size(), 3u) << ::testing::PrintToString(one.ExclusiveTurns);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(one.ExclusiveTurns[i].Start, starts[i], 0.1);
    EXPECT_NEAR(one.ExclusiveTurns[i].End, starts[i] + 12, 0.1);
    EXPECT_EQ(one.ExclusiveTurns[i].Speaker, 0);
  }
  EXPECT_EQ(one.Turns, one.ExclusiveTurns);
}

TEST_F(NetworkTest, SilenceNeverRunsTheTrunk) {
  UseNet("embedding_3d.onnx");  // would fail if it ran
  auto m = MustLoad();
  ASSERT_TRUE(m);
  const int64_t runs = shim_->calls(ort::Shim::kRun);
  Result r;
  ASSERT_TRUE(m->Run(ToneAudio(12, {}), {}, nullptr, nullptr, &r).ok());
  EXPECT_TRUE(r.Turns.empty());
  EXPECT_EQ(r.NumSpeakers, 0);
  EXPECT_EQ(shim_->calls(ort::Shim::kRun) - runs, 1);  // one segmentation batch
}

TEST_F(NetworkTest, SilentChunksSkipTheTrunk) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  // Chunks 0–4 hear A, 21–30 hear B, the fifteen between them hear nobody.
  const std::vector<float> x = ToneAudio(40, {{0, 5.5, kToneA}, {30.5, 36, kToneB}});
  std::vector<Activity> seg;
  ASSERT_TRUE(m->segment(x, nullptr, kStep, nullptr, &seg).ok());
  ASSERT_EQ(seg.size(), 31u);
  int64_t speaking = 0;
  for (const Activity& a : seg) speaking += silent(a) ? 0 : 1;
  ASSERT_EQ(speaking, 16);

  std::vector<std::pair<int64_t, int64_t>> calls;
  const int64_t runs = shim_->calls(ort::Shim::kRun);
  std::vector<ChunkEmbeddings> emb;
  ASSERT_TRUE(m->embeddings(
                   x, seg, [&](int64_t done, int64_t total) { calls.emplace_back(done, total); },
                   kStep, nullptr, &emb)
                  .ok());
  const int64_t batches = (speaking + kTrunkChunks - 1) / kTrunkChunks;
  EXPECT_EQ(shim_->calls(ort::Shim::kRun) - runs, batches);
  ASSERT_EQ(static_cast<int64_t>(calls.size()), batches);
  EXPECT_EQ(calls.back(), std::make_pair(int64_t{31}, int64_t{31}));
  ASSERT_EQ(emb.size(), seg.size());
  for (size_t c = 0; c < seg.size(); ++c) {
    SCOPED_TRACE(c);
    if (silent(seg[c])) {
      EXPECT_EQ(emb[c], ChunkEmbeddings(kLocalSpeakers, m->weights().head.b));
      continue;
    }
    // A speaking chunk's embeddings are those of its audio taken alone.
    std::vector<float> piece(kChunkSamples, 0.0f);
    const size_t from = c * kSampleRate;
    std::copy(x.begin() + static_cast<long>(from),
              x.begin() + static_cast<long>(std::min(x.size(), from + kChunkSamples)),
              piece.begin());
    std::vector<ChunkEmbeddings> alone;
    ASSERT_TRUE(m->embeddings(piece, {seg[c]}, nullptr, kStep, nullptr, &alone).ok());
    EXPECT_EQ(emb[c], alone[0]);
  }
}

// The turns of the stand-in recordings, exactly as the plain form of every
// stage (every chunk through the trunk, pairwise AHC, loop VBx) gave them.
TEST_F(NetworkTest, TurnsOfTheStandInRecordingsStayExact) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  struct Case {
    const char* what;
    std::vector<float> x;
    int speakers;
    std::vector<Turn> turns;
  };
  const Case cases[] = {
      {"A, B, A", Aba(12), 2, {{0.031, 12.029, 1}, {12.518, 24.533, 0}, {25.023, 36.970, 1}}},
      {"fifteen silent chunks between the voices",
       ToneAudio(40, {{0, 5.5, kToneA}, {30.5, 36, kToneB}}),
       1,
       {{0.031, 5.532, 0}, {30.524, 36.042, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r;
    ASSERT_TRUE(m->Run(c.x, {}, nullptr, nullptr, &r).ok());
    EXPECT_EQ(r.NumSpeakers, c.speakers);
    EXPECT_EQ(r.Turns, c.turns);
    EXPECT_EQ(r.ExclusiveTurns, c.turns);
  }
}

TEST_F(NetworkTest, FastRunTakesChunksTwoSecondsApart) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  Result usual, fast;
  std::vector<std::string> stages;
  ASSERT_TRUE(m->Run(Aba(13), {}, nullptr, nullptr, &usual).ok());
  ASSERT_TRUE(m->Run(
                   Aba(13), {.fast = true},
                   [&](const std::string& stage, int64_t done, int64_t total) {
                     if (done == total) stages.push_back(stage + " " + std::to_string(total));
                   },
                   nullptr, &fast)
                  .ok());
  // 40 s: chunks at 0, 2, … 30 s, the last one ending with the recording (a
  // chunk padded with zeros would sound unlike either tone to the stand-in).
  EXPECT_EQ(stages, (std::vector<std::string>{"сегментация 16", "отпечатки 16"}));
  EXPECT_EQ(fast.NumSpeakers, usual.NumSpeakers);
  ASSERT_EQ(fast.ExclusiveTurns.size(), usual.ExclusiveTurns.size())
      << ::testing::PrintToString(fast.ExclusiveTurns);
  for (size_t i = 0; i < usual.ExclusiveTurns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(fast.ExclusiveTurns[i].Start, usual.ExclusiveTurns[i].Start, 0.1);
    EXPECT_NEAR(fast.ExclusiveTurns[i].End, usual.ExclusiveTurns[i].End, 0.1);
    EXPECT_EQ(fast.ExclusiveTurns[i].Speaker, usual.ExclusiveTurns[i].Speaker);
  }
}

TEST_F(NetworkTest, NetworkOutputsAreChecked) {
  struct Case {
    const char* net;
    const char* error;  // nullptr: works; "": ONNX Runtime's own text
  };
  const Case cases[] = {
      {"embedding_589.onnx", nullptr},
      {"embedding_3d.onnx", "embedding.onnx: неожиданная форма выхода [1 2560 998]"},
      {"embedding_short.onnx", "embedding.onnx: неожиданная форма выхода [1 255 10 998]"},
      {"embedding_b16.onnx", ""},
      {"embedding_t0.onnx", "embedding.onnx: неожиданная форма выхода [1 256 10 0]"},
      {"segmentation_588.onnx", "segmentation.onnx: неожиданная форма выхода [1 588 7]"},
  };
  const std::vector<float> one = ToneAudio(6, {{1, 5, kToneB}});  // under 10 s: one padded chunk
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net);
    UseNet(c.net);
    auto m = MustLoad();
    ASSERT_TRUE(m);
    Result r;
    const base::Error err = m->Run(one, {}, nullptr, nullptr, &r);
    if (c.error == nullptr) {
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(r.NumSpeakers, 1);
      ASSERT_EQ(r.ExclusiveTurns.size(), 1u);
      EXPECT_NEAR(r.ExclusiveTurns[0].Start, 1, 0.05);
      EXPECT_NEAR(r.ExclusiveTurns[0].End, 5, 0.05);
    } else {
      ASSERT_FALSE(err.ok());
      if (*c.error != 0) {
        EXPECT_EQ(err.text(), c.error);
      }
      EXPECT_TRUE(r.Turns.empty());
    }
  }
}

TEST_F(NetworkTest, FailedOrStoppedRunGivesNoResult) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  // Runs: two segmentation batches, then the trunk's first and second.
  shim_->FailCall(ort::Shim::kRun, 4);
  Result r;
  EXPECT_EQ(m->Run(Aba(12), {}, nullptr, nullptr, &r).text(),
            ort::Shim::FailureText(ort::Shim::kRun));
  EXPECT_TRUE(r.Turns.empty());
  EXPECT_EQ(r.NumSpeakers, 0);

  std::atomic<int32_t> stop{0};
  const base::Error err = m->Run(
      Aba(12), {}, [&](const std::string&, int64_t, int64_t) { stop = 1; }, &stop, &r);
  EXPECT_TRUE(err.Is(kErrCancelled)) << err.text();
  EXPECT_EQ(err.text(), "отменено");
  EXPECT_TRUE(r.Turns.empty());
}

TEST_F(NetworkTest, LoadSaysWhatIsWrong) {
  struct Case {
    const char* file;
    const char* prefix;
  };
  const Case cases[] = {
      {"segmentation.onnx", "сеть сегментации: "},
      {"embedding.onnx", "сеть отпечатков: "},
      {"embedding_head.npz", "embedding_head.npz: не zip: "},
      {"plda.npz", "plda.npz: не zip: "},
      {"xvec_transform.npz", "xvec_transform.npz: не zip: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(testing::kTonePackage), dir_);
    ASSERT_TRUE(win::WriteFileAtomic(Folder() + "/" + c.file, "damaged", 0644).ok());
    std::shared_ptr<Diarizer> d;
    const base::Error err = Load(Folder(), 1, &d);
    EXPECT_EQ(err.text().rfind(c.prefix, 0), 0u) << err.text();
    EXPECT_FALSE(d);
  }
  fs::remove(dir_ / "plda.npz");
  fs::remove(dir_ / "embedding.onnx");
  std::shared_ptr<Diarizer> d;
  EXPECT_EQ(Load(Folder(), 1, &d).text(), "нет файлов модели разметки: [embedding.onnx plda.npz]");
  EXPECT_FALSE(d);
}

// ---- opt-in: the real model ------------------------------------------------

// Two made-up voices taking turns, 6 s each for 24 s: a buzz of harmonics
// (fundamentals 120 Hz and 210 Hz) falling away above 3 kHz, cut into 4 Hz
// syllables.
std::vector<float> VoicedTurns() {
  std::vector<float> x(24 * kSampleRate);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double f0 = static_cast<int>(t / 6) % 2 == 0 ? 120 : 210;
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t));
    double v = 0;
    for (int k = 1; k * f0 < 3000; ++k) v += std::sin(2 * std::numbers::pi * k * f0 * t) / k;
    x[i] = static_cast<float>(0.2 * syllable * v);
  }
  return x;
}

// With SLOGAR_TEST_DIAR naming a real diar/ folder, its networks load and
// find turns in the made-up voices. Without it the test does not exist.
class RealDiarTest : public ::testing::Test {
 public:
  explicit RealDiarTest(std::string folder) : folder_(std::move(folder)) {}
  void TestBody() override {
    ort::LoadTestShim();
    std::shared_ptr<Model> m;
    const base::Error err = Model::Load(folder_, 2, &m);
    ASSERT_TRUE(err.ok()) << err.text();
    Result r;
    const base::Error run = m->Run(VoicedTurns(), {}, nullptr, nullptr, &r);
    ASSERT_TRUE(run.ok()) << run.text();
    ASSERT_FALSE(r.Turns.empty());
    EXPECT_GE(r.NumSpeakers, 1);
    for (const Turn& t : r.Turns) {
      SCOPED_TRACE(::testing::PrintToString(t));
      EXPECT_LE(0, t.Start);
      EXPECT_LT(t.Start, t.End);
      EXPECT_LE(t.End, 24.0 + 0.1);
      EXPECT_LT(t.Speaker, r.NumSpeakers);
    }
  }

 private:
  std::string folder_;
};

[[maybe_unused]] const bool kRealDiarRegistered = [] {
  const char* folder = std::getenv("SLOGAR_TEST_DIAR");
  if (folder == nullptr || *folder == 0) return false;
  ::testing::RegisterTest(
      "RealDiarTest", "FindsTurns", nullptr, nullptr, __FILE__, __LINE__,
      [f = std::string(folder)]() -> ::testing::Test* { return new RealDiarTest(f); });
  return true;
}();

}  // namespace
}  // namespace diarize
