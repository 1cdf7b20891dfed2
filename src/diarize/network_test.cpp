/*
 * Runs the diarizer end to end on generated tones and checks the turns, the speaker count and the
 * error texts. Before each test the fixture copies a small model package to its own temporary
 * folder; a test may swap files there, then loads the model and runs it on audio. Files must be
 * swapped before loading, because loading is when they are read. The shim from LoadTestShim counts
 * ONNX Runtime calls and can make a chosen one fail.
 */
#include "diarize/network.h"

#include <gtest/gtest.h>

#include <filesystem>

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
using testing::kToneB;
using testing::ToneAudio;

class NetworkTest : public ::testing::Test {
 protected:
  // The seed is 0 unless gtest shuffles, so the folder name repeats from run to run. Leftovers of
  // an interrupted run are removed first, because fs::copy without options fails on a file that
  // already exists.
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
    // Chosen by prefix: "segmentation_588.onnx" replaces segmentation.onnx, and any other name,
    // such as "embedding_t0.onnx", replaces embedding.onnx.
    const std::string file = net.rfind("segmentation", 0) == 0 ? "segmentation" : "embedding";
    ASSERT_TRUE(win::WriteFileAtomic(Folder() + "/" + file + ".onnx", bytes, 0644).ok());
  }
  // Uses EXPECT because ASSERT needs a function returning void. The caller therefore checks the
  // pointer itself before using it.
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
  // Speaker 0 in `want` stands for whoever speaks first. If the clustering numbered that person 1,
  // then a = 1 and the expected order is 1, 0, 1.
  const int a = r.ExclusiveTurns[0].Speaker;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.ExclusiveTurns[i].Start, want[i].Start, 0.1);
    EXPECT_NEAR(r.ExclusiveTurns[i].End, want[i].End, 0.1);
    EXPECT_EQ(r.ExclusiveTurns[i].Speaker, want[i].Speaker == 0 ? a : 1 - a);
  }
  // The stretches are half a second apart and none overlap, so both lists must be identical.
  EXPECT_EQ(r.Turns, r.ExclusiveTurns);
}

TEST_F(NetworkTest, TwoPeopleTakingTurns) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  std::vector<std::string> stages;
  Result r;
  const base::Error err = m->Run(
      Aba(12), 0,
      [&](const std::string& stage, int64_t done, int64_t total) {
        // Keeps only the closing report of a stage, so the list shows the order of the stages and
        // the total each one reached.
        if (done == total) stages.push_back(stage + " " + std::to_string(total));
      },
      nullptr, &r);
  ASSERT_TRUE(err.ok()) << err.text();
  // Ten-second windows moved one second at a time over 37 s of audio give 37 - 10 + 1 = 28.
  EXPECT_EQ(stages, (std::vector<std::string>{"сегментация 28", "отпечатки 28"}));
  ExpectAba(r);
}

// The package's trunk and head as the installer makes them from a whole
// speaker network (the same tone trunk with the pooling and the head).
TEST_F(NetworkTest, TwoPeopleTakingTurnsWithASplitNetwork) {
  // The trunk and the head belong together, so both are replaced. The package copied in SetUp
  // already has files with these names, hence the overwrite option.
  for (const std::string file : {"embedding.onnx", "embedding_head.npz"}) {
    fs::copy_file(base::PathFromUtf8(kFixtures + "split/tone/" + file), dir_ / file,
                  fs::copy_options::overwrite_existing);
  }
  auto m = MustLoad();
  ASSERT_TRUE(m);
  Result r;
  const base::Error err = m->Run(Aba(12), 0, nullptr, nullptr, &r);
  ASSERT_TRUE(err.ok()) << err.text();
  ExpectAba(r);
}

TEST_F(NetworkTest, SpeakerCountHint) {
  auto m = MustLoad();
  ASSERT_TRUE(m);
  Result free, two, one;
  // A hint of 0 leaves the number of speakers to the clustering.
  ASSERT_TRUE(m->Run(Aba(12), 0, nullptr, nullptr, &free).ok());
  ASSERT_EQ(free.NumSpeakers, 2);
  // The number the clustering finds by itself changes nothing.
  ASSERT_TRUE(m->Run(Aba(12), 2, nullptr, nullptr, &two).ok());
  EXPECT_EQ(two.NumSpeakers, 2);
  // Compared without tolerance: repeated runs of one model must give exactly the same times.
  EXPECT_EQ(two.Turns, free.Turns);
  EXPECT_EQ(two.ExclusiveTurns, free.ExclusiveTurns);
  // Told one person: the three stretches are all speaker 0.
  ASSERT_TRUE(m->Run(Aba(12), 1, nullptr, nullptr, &one).ok());
  EXPECT_EQ(one.NumSpeakers, 1);
  const double starts[] = {0, 12.5, 25};
  // Giving all speech to one person doesn't join the stretches; the half-second gaps still
  // separate three turns.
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
  // Read after loading and compared as a difference, so calls made earlier don't count.
  const int64_t runs = shim_->calls(ort::Shim::kRun);
  Result r;
  ASSERT_TRUE(m->Run(ToneAudio(12, {}), 0, nullptr, nullptr, &r).ok());
  // Silence is a successful run with an empty result, not an error.
  EXPECT_TRUE(r.Turns.empty());
  EXPECT_EQ(r.NumSpeakers, 0);
  EXPECT_EQ(shim_->calls(ort::Shim::kRun) - runs, 1);  // one segmentation batch
}

TEST_F(NetworkTest, NetworkOutputsAreChecked) {
  struct Case {
    const char* net;
    const char* error;  // nullptr: works; "": ONNX Runtime's own text
  };
  // All these networks load; a wrong output shape shows only when they run. [1 2560 998] holds as
  // many values as [1 256 10 998], so comparing sizes alone would miss it. The folder isn't reset
  // between cases: the segmentation case comes last, since its network would otherwise stay in
  // place and fail the embedding cases.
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
    const base::Error err = m->Run(one, 0, nullptr, nullptr, &r);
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
  // The fourth call fails after segmentation and one trunk batch have succeeded, so there is
  // partial work that must not reach the result.
  EXPECT_EQ(m->Run(Aba(12), 0, nullptr, nullptr, &r).text(),
            ort::Shim::FailureText(ort::Shim::kRun));
  EXPECT_TRUE(r.Turns.empty());
  EXPECT_EQ(r.NumSpeakers, 0);

  std::atomic<int32_t> stop{0};
  // The flag is raised by the first progress report, which means the run is already under way when
  // it is told to stop. This is the same model whose previous run failed.
  const base::Error err = m->Run(
      Aba(12), 0, [&](const std::string&, int64_t, int64_t) { stop = 1; }, &stop, &r);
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
    // Each case starts from a fresh package, so exactly one file is damaged and an earlier case
    // can't supply the error.
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(testing::kTonePackage), dir_);
    ASSERT_TRUE(win::WriteFileAtomic(Folder() + "/" + c.file, "damaged", 0644).ok());
    std::shared_ptr<Diarizer> d;
    const base::Error err = Load(Folder(), 1, &d);
    // Only the beginning is compared, as the rest may be a library's wording. For plda.npz it is
    // the file name added by loadPLDA followed by the "не zip: " of readNpz.
    EXPECT_EQ(err.text().rfind(c.prefix, 0), 0u) << err.text();
    EXPECT_FALSE(d);
  }
  // The folder still holds the damaged xvec_transform.npz of the last case. Expecting the list of
  // absent files here also checks that absence is reported before any content error.
  fs::remove(dir_ / "plda.npz");
  fs::remove(dir_ / "embedding.onnx");
  std::shared_ptr<Diarizer> d;
  EXPECT_EQ(Load(Folder(), 1, &d).text(), "нет файлов модели разметки: [embedding.onnx plda.npz]");
  EXPECT_FALSE(d);
}

}  // namespace
}  // namespace diarize
