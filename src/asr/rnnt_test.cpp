/*
 * Checks the recogniser from its plain functions up to whole packages. Configuration parsing and
 * the piece planner are called directly, then the greedy decoder runs over scripted networks that
 * record what it asks of them. The package tests copy a tiny model into a temporary folder,
 * replace single files with damaged ones and load the result through the ONNX Runtime shim, whose
 * run counter shows whether a network was used. A last test over a real model is registered when
 * an environment variable names its folder.
 */
#include "asr/rnnt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asr/resample.h"
#include "asr/wav.h"
#include "base/path.h"
#include "base/utf8.h"
#include "core/config_layout.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace asr {
namespace {

namespace fs = std::filesystem;

// ---- configuration ---------------------------------------------------------

TEST(RnntConfigTest, ParseConfigReadsFirstLinesAndKeepsDefaults) {
  // The text mixes the forms a line can take: a "\r\n" ending, no space after the colon, a leading
  // plus, and repeated keys whose second line must lose to the first.
  ModelConfig c = ParseConfig(
      "model:\n  preprocessor:\n    sample_rate: 8000\r\n    features: x64\n"
      "    n_fft: +400\n    win_length: -2\n  hop_length:80\nhop_length: 90\n"
      "    center: True\n  pred_rnn_layers: 2\n  pred_rnn_layers: 3\n");
  EXPECT_EQ(c.Features.SampleRate, 8000);
  EXPECT_EQ(c.Features.NMels, 64);  // "x64" does not parse
  EXPECT_EQ(c.Features.NFFT, 400);
  // Parsing does no range check, so a negative length comes through as written.
  EXPECT_EQ(c.Features.WinLength, -2);
  EXPECT_EQ(c.Features.HopLength, 80);
  EXPECT_FALSE(c.Features.Center);  // only "true" is true
  // The text has no pred_hidden line, so the default stays.
  EXPECT_EQ(c.PredHidden, 320);
  EXPECT_EQ(c.PredLayers, 2);
  EXPECT_TRUE(ParseConfig("center: true").Features.Center);
}

// ---- planner ---------------------------------------------------------------

TEST(RnntPlanTest, CutsAtTheLastPauseInsideTheWindow) {
  // Take the last case, 50 s with pauses at 5, 26 and 40. The first window ends at 24 and holds
  // only the pause at 5. From 5 the window covers more than 8 and up to 29, which gives 26. The 24
  // s left fit one piece, so the pause at 40 is not used.
  struct Case {
    const char* name;
    double seconds;
    std::vector<double> pauses;
    std::vector<Piece> pieces;
  } cases[] = {
      {"24 s is one piece", 24.0, {}, {{0, 24.0}}},
      {"25.1 s is cut", 25.1, {}, {{0, 24}, {24, 25.1}}},
      {"no pause", 60, {}, {{0, 24}, {24, 48}, {48, 60}}},
      {"a pause 3 s in is not used, one 24 s in is", 30, {3, 24}, {{0, 24}, {24, 30}}},
      {"the later of two pauses wins", 40, {10, 20}, {{0, 20}, {20, 40}}},
      {"pauses beyond the window wait", 50, {5, 26, 40}, {{0, 5}, {5, 26}, {26, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Piece> got = PlanPieces(c.seconds, c.pauses);
    // A fatal check, because the loop below indexes the expected pieces by the size of the result.
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Exact comparison works here: each boundary is an input passed through or a sum of whole
      // seconds such as 24 + 24.
      EXPECT_EQ(got[i].from, c.pieces[i].from);
      EXPECT_EQ(got[i].to, c.pieces[i].to);
      if (i > 0) {
        // Pieces must meet exactly, or audio would be lost or read twice.
        EXPECT_EQ(got[i].from, got[i - 1].to);
      }
    }
  }
}

// ---- greedy decoding over scripted networks --------------------------------

// Frame t's vector is {t}. The joint answers from a per-frame script (then
// the blank); the prediction returns g = {token} and h' = h + 1.
class ScriptedNetworks : public Networks {
 public:
  // Tokens 0 to 3 are ordinary, so a usual joint answer has five scores.
  static constexpr int64_t kBlank = 4;
  // Answers are used up from the front, one per Joint call on that frame, so a list of several
  // lets one frame give several tokens.
  std::map<int64_t, std::vector<std::vector<float>>> script;  // frame -> joint answers
  std::vector<int64_t> predicted;                             // tokens given to Predict
  // The state given to the latest Predict call, which shows how often the decoder has advanced it.
  std::vector<float> last_h;
  // Must be at least 1, since Predict fills output 0 without checking.
  int prediction_outputs = 3;
  bool wide_h = false;  // h' one value too long
  base::Error fail;

  base::Error Predict(int64_t token, std::span<const float> h, std::span<const float> c,
                      std::vector<ort::Output>* out) override {
    // A failing call is not recorded in `predicted`.
    if (fail) return fail;
    predicted.push_back(token);
    last_h.assign(h.begin(), h.end());
    out->assign(prediction_outputs, {});
    (*out)[0].F32 = {static_cast<float>(token), 0};
    if (prediction_outputs > 1) {
      // Adding one on each call turns the state into a counter: its value is the number of
      // predictions the decoder has committed.
      for (float v : h) (*out)[1].F32.push_back(v + 1);
      if (wide_h) (*out)[1].F32.push_back(0);
    }
    if (prediction_outputs > 2) (*out)[2].F32.assign(c.begin(), c.end());
    return {};
  }

  base::Error Joint(std::span<const float> f, std::span<const float>,
                    std::vector<ort::Output>* out) override {
    // The frames hold their own index as their value, so f[0] selects the script. A frame without
    // a script gets an empty list here and so answers with the blank.
    auto& answers = script[static_cast<int64_t>(f[0])];
    out->assign(1, {});
    if (answers.empty()) {
      (*out)[0].F32 = {0, 0, 0, 0, 1};
    } else {
      (*out)[0].F32 = answers.front();
      // Removing the used answer lets the next call on this frame see the following one, and in
      // the end the blank.
      answers.erase(answers.begin());
    }
    return {};
  }
};

// Scores for the five tokens with `k` as the clear winner; `k` must be 0 to 4.
std::vector<float> Score(int64_t k) {
  std::vector<float> s(5, 0.0f);
  s[static_cast<size_t>(k)] = 1;
  return s;
}

TEST(RnntDecodeTest, ScriptedCases) {
  // One channel, so the value at index t is the whole vector of frame t.
  const std::vector<float> frames = {0, 1, 2, 3};  // D = 1, T' = 4
  struct Case {
    const char* name;
    // In the three-token case frame 0 offers four answers, but the fourth is never asked for. The
    // expected predictions 4, 1, 2, 1 start with the blank as the first input, and the last one
    // serves frame 1. In the long answer the top score 3 stands at 11 and 18, so 11 wins.
    std::map<int64_t, std::vector<std::vector<float>>> script;
    int64_t frames;
    std::vector<int64_t> tokens;
    std::vector<int64_t> predicted;
  } cases[] = {
      {"blank frames reuse the prediction", {{2, {Score(3)}}}, 4, {3}, {4, 3}},
      {"at most three tokens per frame",
       {{0, {Score(1), Score(2), Score(1), Score(2)}}},
       2,
       {1, 2, 1},
       {4, 1, 2, 1}},
      {"the first of equal scores wins", {{1, {{0, 2, 0, 2, 2}}}}, 4, {1}, {4, 1}},
      {"the first of equal scores wins in a long answer",
       {{1, {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 3, 1, 2}}}},
       4,
       {11},
       {4, 11}},
      {"only the given frames", {{3, {Score(2)}}}, 3, {}, {4}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetworks net;
    net.script = c.script;
    std::vector<int64_t> tokens;
    ASSERT_TRUE(
        GreedyDecode(net, {2, 1, ScriptedNetworks::kBlank}, frames, 1, 4, c.frames, &tokens).ok());
    EXPECT_EQ(tokens, c.tokens);
    // The recorded inputs prove the caching: a prediction repeated on a blank frame would show up
    // as an extra entry.
    EXPECT_EQ(net.predicted, c.predicted);
  }
}

TEST(RnntDecodeTest, StateAdvancesOnlyAfterATokenAndStartsAtZero) {
  ScriptedNetworks net;
  // Frame 1 has no script and answers with the blank, so it must leave the state alone.
  net.script = {{0, {Score(1)}}, {2, {Score(2)}}};
  std::vector<int64_t> tokens;
  const std::vector<float> frames = {0, 1, 2};
  ASSERT_TRUE(GreedyDecode(net, {2, 1, 4}, frames, 1, 3, 3, &tokens).ok());
  EXPECT_EQ(tokens, (std::vector<int64_t>{1, 2}));
  // The first call gets zeros, the one after token 1 gets ones, and the one after token 2 gets
  // twos. Advancing on blanks too would give larger numbers.
  EXPECT_EQ(net.last_h, (std::vector<float>{2, 2}));  // the third prediction saw h + 1 + 1
}

TEST(RnntDecodeTest, BadNetworkAnswersFail) {
  const std::vector<float> frames = {0};
  {
    ScriptedNetworks net;
    // Leaves out the new c, so the next state would be incomplete.
    net.prediction_outputs = 2;
    std::vector<int64_t> tokens;
    EXPECT_TRUE(GreedyDecode(net, {2, 1, 4}, frames, 1, 1, 1, &tokens).Is(kErrPredictionOutput));
  }
  {
    ScriptedNetworks net;
    // The new h has three values where layers × hidden is 1 × 2.
    net.wide_h = true;
    std::vector<int64_t> tokens;
    EXPECT_TRUE(GreedyDecode(net, {2, 1, 4}, frames, 1, 1, 1, &tokens).Is(kErrPredictionOutput));
  }
  {
    ScriptedNetworks net;
    // The list holds one answer that is itself empty, so Joint returns no scores at all. An empty
    // list would have meant the blank.
    net.script = {{0, {std::vector<float>{}}}};
    std::vector<int64_t> tokens;
    EXPECT_TRUE(GreedyDecode(net, {2, 1, 4}, frames, 1, 1, 1, &tokens).Is(kErrJointOutput));
  }
  {
    ScriptedNetworks net;
    net.fail = base::Error::New("сбой сети");
    std::vector<int64_t> tokens;
    // The network's own error must reach the caller unchanged.
    EXPECT_EQ(GreedyDecode(net, {2, 1, 4}, frames, 1, 1, 1, &tokens).text(), "сбой сети");
  }
}

// ---- the tiny package over the real ONNX Runtime ---------------------------

const std::string kFixtures = std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/";

// Gives each test a private copy of the tiny package, so that it can overwrite files without
// touching the fixtures.
class RnntPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime has to be loaded before any Recognizer::Load.
    ort::LoadTestShim();
    dir_ = fs::temp_directory_path() /
           ("slogar-rnnt-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name repeats between runs with the same seed, and fs::copy fails on files that already
    // exist.
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(kFixtures + "tiny"), dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Folder() const { return base::PathToUtf8(dir_); }
  void Put(std::string_view name, const std::string& bytes) {
    ASSERT_TRUE(win::WriteFileAtomic(Folder() + "/" + std::string(name), bytes, 0644).ok());
  }
  void PutBroken(std::string_view name, const std::string& broken) {
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(kFixtures + "broken/" + broken, &bytes).ok());
    Put(name, bytes);
  }
  std::unique_ptr<Recognizer> MustLoad() {
    std::unique_ptr<Recognizer> rec;
    base::Error err = Recognizer::Load(Folder(), 1, &rec);
    // ASSERT cannot be used in a function that returns a value, so callers check the pointer
    // themselves before using it.
    EXPECT_TRUE(err.ok()) << err.text();
    return rec;
  }

  fs::path dir_;
};

TEST_F(RnntPackageTest, TranscribesToTheKnownText) {
  auto rec = MustLoad();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->SampleRate(), 16000);
  EXPECT_EQ(rec->config().PredHidden, 4);
  std::string text;
  ASSERT_TRUE(rec->TranscribeWave(std::vector<float>(16000, 0.0f), &text).ok());
  EXPECT_EQ(text, "Привет мир");

  // The counter runs on from earlier loads and tests, so only its difference means anything.
  int64_t runs = ort::LoadTestShim().calls(ort::Shim::kRun);
  // 300 samples are less than one frame, and the text of the previous call must be replaced by an
  // empty one.
  ASSERT_TRUE(rec->Transcribe(std::vector<float>(300, 0.0f), &text).ok());
  EXPECT_EQ(text, "");
  EXPECT_EQ(ort::LoadTestShim().calls(ort::Shim::kRun), runs);  // no network ran
}

TEST_F(RnntPackageTest, LongAudioIsCutIntoPieces) {
  auto rec = MustLoad();
  ASSERT_TRUE(rec);
  // 25 s is still one pass. 25.1 s gives two pieces and 60 s three, each read as the same phrase
  // and joined by one space.
  struct Case {
    double seconds;
    std::string text;
  } cases[] = {
      {25.0, "Привет мир"},
      {25.1, "Привет мир Привет мир"},
      {60.0, "Привет мир Привет мир Привет мир"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::string text;
    ASSERT_TRUE(
        rec->Transcribe(std::vector<float>(static_cast<size_t>(c.seconds * 16000), 0.0f), &text)
            .ok());
    EXPECT_EQ(text, c.text);
  }
  // A last piece too short for any token adds no blank.
  std::string text;
  ASSERT_TRUE(rec->Transcribe(std::vector<float>(24 * 16000 + 4000, 0.0f), &text).ok());
  EXPECT_EQ(text, "Привет мир");
}

// With a window shorter than the frame the encoder is told the frames that
// are there: the tiny encoder decodes exactly the length it is given, and
// its first token sits in frame 10.
TEST_F(RnntPackageTest, EncoderIsToldTheFramesOfItsInput) {
  // This replaces the whole file, so the prediction network's sizes are repeated to match the tiny
  // model; the other keys fall back to their defaults.
  Put(core::kSpeechFiles[0].name, "win_length: 160\npred_hidden: 4\npred_rnn_layers: 1\n");
  auto rec = MustLoad();
  ASSERT_TRUE(rec);
  // 1760 samples give 1440 ÷ 160 + 1 = 10 frames, numbered 0 to 9, so the token in frame 10 is out
  // of reach. 1920 samples give 11 frames and include it.
  const struct {
    int64_t samples;  // (samples − 320) ÷ 160 + 1 frames
    std::string text;
  } cases[] = {{1760, ""}, {1920, "При"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    std::string text = "old";
    base::Error err =
        rec->TranscribeWave(std::vector<float>(static_cast<size_t>(c.samples), 0.0f), &text);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RnntPackageTest, BrokenNetworksFail) {
  // These packages load, and what is wrong shows only in a run. A length output of another number
  // type is accepted, and a short length cuts the text.
  struct Case {
    std::string_view file;
    std::string broken;
    std::string text;  // expected text on success
    base::Error error;
  } cases[] = {
      {core::kSpeechFiles[1].name, "encoder_i32.onnx", "Привет мир", {}},
      {core::kSpeechFiles[1].name, "encoder_short_len.onnx", "При", {}},
      {core::kSpeechFiles[1].name, "encoder_f32_len.onnx", "Привет мир", {}},
      {core::kSpeechFiles[1].name, "encoder_one_output.onnx", "", kErrEncoderOutput},
      {core::kSpeechFiles[1].name, "encoder_rank2.onnx", "", kErrEncoderOutput},
      {core::kSpeechFiles[2].name, "decoder_two_outputs.onnx", "", kErrPredictionOutput},
      {core::kSpeechFiles[2].name, "decoder_wide_h.onnx", "", kErrPredictionOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken);
    // Starts from a whole package again, so that the file broken by the previous case does not
    // remain.
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(kFixtures + "tiny"), dir_);
    PutBroken(c.file, c.broken);
    auto rec = MustLoad();
    ASSERT_TRUE(rec);
    std::string text = "old";
    base::Error err = rec->TranscribeWave(std::vector<float>(16000, 0.0f), &text);
    if (c.error) {
      EXPECT_TRUE(err.Is(c.error)) << err.text();
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
    // On failure the expected text is empty: the old content must not survive an error.
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RnntPackageTest, BadPackagesAreRefusedAtLoad) {
  // A configuration of one line leaves the other keys at their defaults, so the named key is the
  // one refused. In the tokenizer bytes, 0x0b is field 1 with wire type 3, which ends the walk
  // before the valid entry behind it.
  struct Case {
    std::string_view file;
    std::string bytes;
    std::string error;  // the whole text, or a prefix ending in ": "
  } cases[] = {
      {core::kSpeechFiles[0].name, "n_fft: 0", "v3_e2e_rnnt.yaml: недопустимое значение n_fft"},
      {core::kSpeechFiles[0].name, "hop_length: 0",
       "v3_e2e_rnnt.yaml: недопустимое значение hop_length"},
      {core::kSpeechFiles[0].name, "sample_rate: 0",
       "v3_e2e_rnnt.yaml: недопустимое значение sample_rate"},
      {core::kSpeechFiles[0].name, "pred_hidden: 5000",
       "v3_e2e_rnnt.yaml: недопустимое значение pred_hidden"},
      {core::kSpeechFiles[0].name, "pred_rnn_layers: 0",
       "v3_e2e_rnnt.yaml: недопустимое значение pred_rnn_layers"},
      {core::kSpeechFiles[3].name, "not a network", "v3_e2e_rnnt_joint.onnx: "},
      {core::kSpeechFiles[4].name, "\x0b\x0a\x01x", "не разобрал токенизатор"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    fs::remove_all(dir_);
    fs::copy(base::PathFromUtf8(kFixtures + "tiny"), dir_);
    Put(c.file, c.bytes);
    std::unique_ptr<Recognizer> rec;
    base::Error err = Recognizer::Load(Folder(), 1, &rec);
    ASSERT_FALSE(err.ok());
    // Comparing a prefix leaves room for the runtime's own wording after the file name.
    EXPECT_EQ(err.text().substr(0, c.error.size()), c.error);
    EXPECT_FALSE(rec);
  }
}

TEST_F(RnntPackageTest, ClosedRecogniserRefusesWork) {
  auto rec = MustLoad();
  ASSERT_TRUE(rec);
  rec->Close();
  // A second Close must do nothing.
  rec->Close();
  std::string text;
  EXPECT_TRUE(rec->TranscribeWave(std::vector<float>(16000, 0.0f), &text).Is(kErrUnloaded));
  // 30 s is over the limit for one pass, so the path that cuts audio must refuse too.
  EXPECT_TRUE(rec->Transcribe(std::vector<float>(30 * 16000, 0.0f), &text).Is(kErrUnloaded));
}

// ---- opt-in: the real model ------------------------------------------------

// With SLOGAR_TEST_GIGAAM naming a folder that holds the five real package
// files, each NAME.wav there must read as NAME.txt. Without it the test does
// not exist.
class RealModelTest : public ::testing::Test {
 public:
  explicit RealModelTest(std::string folder) : folder_(std::move(folder)) {}
  // Written out by hand, as the TEST macros would do, because the test is registered at run time.
  void TestBody() override {
    ort::LoadTestShim();
    ASSERT_TRUE(core::MissingFiles(folder_, core::kSpeechFiles, true).empty());
    std::unique_ptr<Recognizer> rec;
    base::Error err = Recognizer::Load(folder_, 2, &rec);
    ASSERT_TRUE(err.ok()) << err.text();
    std::string text;
    ASSERT_TRUE(rec->TranscribeWave(std::vector<float>(16000, 0.0f), &text).ok());
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(base::PathFromUtf8(folder_))) {
      if (entry.path().extension() != ".wav") continue;
      std::string path = base::PathToUtf8(entry.path());
      SCOPED_TRACE(path);
      std::string wav, want;
      ASSERT_TRUE(win::ReadFile(path, &wav).ok());
      // Drops the four bytes of ".wav" to find the expected text beside it.
      ASSERT_TRUE(win::ReadFile(path.substr(0, path.size() - 4) + ".txt", &want).ok());
      std::vector<float> samples;
      int rate = 0;
      ASSERT_TRUE(ReadWav(wav, &samples, &rate).ok());
      std::vector<float> converted;
      // Recordings may have any rate that ReadWav accepts, while the recogniser takes samples at
      // its own.
      ASSERT_TRUE(Resample(samples, rate, rec->SampleRate(), &converted).ok());
      samples.swap(converted);
      ASSERT_TRUE(rec->Transcribe(samples, &text).ok());
      EXPECT_EQ(text, std::string(base::utf8::Trim(want)));
      ++checked;
    }
    // Without this a folder with no recordings would pass with nothing compared.
    EXPECT_GT(checked, 0);
  }

 private:
  std::string folder_;
};

// The initialiser runs before main, early enough for GoogleTest, which accepts new tests only
// before RUN_ALL_TESTS.
[[maybe_unused]] const bool kRealModelRegistered = [] {
  const char* folder = std::getenv("SLOGAR_TEST_GIGAAM");
  // An empty variable counts as unset.
  if (folder == nullptr || *folder == 0) return false;
  ::testing::RegisterTest(
      "RealModelTest", "TranscribesTheSamples", nullptr, nullptr, __FILE__, __LINE__,
      [f = std::string(folder)]() -> ::testing::Test* { return new RealModelTest(f); });
  return true;
}();

}  // namespace
}  // namespace asr
