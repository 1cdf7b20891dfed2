#include "host/transcribe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/path.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// 2 s of noise, 1 s of silence, 1.5 s of noise, 1 s of silence at 22050 Hz.
std::string SpeechLikeWav() {
  const int rate = 22050;
  std::vector<float> x;
  uint32_t seed = 1;
  auto noise = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
      seed = seed * 1664525u + 1013904223u;
      x.push_back(static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0 * 0.3));
    }
  };
  auto quiet = [&](double seconds) { x.resize(x.size() + static_cast<size_t>(seconds * rate)); };
  noise(2);
  quiet(1);
  noise(1.5);
  quiet(1);
  std::string bytes = asr::WavHeader(static_cast<int64_t>(x.size()) * 2, rate);
  for (float v : x) {
    auto s = static_cast<int16_t>(v * 32767);
    bytes.push_back(static_cast<char>(s & 0xff));
    bytes.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  return bytes;
}

// Writes the generated WAV before each test and removes it afterwards. The file name holds the
// test's name, so tests running at the same time in separate processes don't share a file.
class TranscribeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = base::PathToUtf8(fs::temp_directory_path() /
                            ("slogar-transcribe-" +
                             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav"));
    ASSERT_TRUE(win::WriteFileAtomic(wav_, SpeechLikeWav(), 0644).ok());
  }
  void TearDown() override { fs::remove(base::PathFromUtf8(wav_)); }

  // `args` is taken by value because argv needs writable strings; they stay alive until the call
  // returns. No null pointer ends argv, so only argc bounds it. Both streams are captured around
  // the call and replace what `out` and `err` held before.
  int Run(std::vector<std::string> args, std::string* out, std::string* err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int rc = TranscribeCommand(static_cast<int>(argv.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  const std::string model_ = std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/tiny";
  std::string wav_;
};

// The length is 121275 samples / 22050 = 5.50 s, printed with a decimal comma. The real-time
// factor depends on the machine, so only its label is checked.
TEST_F(TranscribeCommandTest, PrintsTextAndFigures) {
  std::string out, err;
  ASSERT_EQ(Run({"transcribe", wav_, "--model", model_, "--ort", ort::TestLibraryPath()}, &out,
                &err),
            0)
      << err;
  EXPECT_EQ(out, "Привет мир\n");
  EXPECT_NE(err.find("длина 5,50 с"), std::string::npos) << err;
  EXPECT_NE(err.find("RTF"), std::string::npos) << err;
}

// Noise fills 0–2 s and 3–4.5 s. Each phrase ends 0.35 s after its noise, half of the 0.7 s pause:
// 2.35 and 4.85. The second starts where the first ended, not where its noise starts.
TEST_F(TranscribeCommandTest, LivePrintsPhrasesWithTimes) {
  std::string out, err;
  ASSERT_EQ(Run({"transcribe", wav_, "--live", "--threads", "1", "--model", model_, "--ort",
                 ort::TestLibraryPath()},
                &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "[0,00–2,35] Привет мир\n[2,35–4,85] Привет мир\n");
}

TEST_F(TranscribeCommandTest, BadCommandLinesAndFiles) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string error;
  } cases[] = {
      {{"transcribe", "--model", model_}, 2, "не указан файл wav"},
      {{"transcribe", "x.wav"}, 2, "не указана папка модели (--model)"},
      {{"transcribe", "x.wav", "--model", model_, "--threads", "два"}, 2,
       "неверное число потоков: два"},
      {{"transcribe", "x.wav", "--model", model_, "--fast"}, 2, "неизвестный ключ: --fast"},
      {{"transcribe", model_ + "/v3_e2e_rnnt.yaml", "--model", model_, "--ort",
        ort::TestLibraryPath()},
       1, model_ + "/v3_e2e_rnnt.yaml: это не wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string out, err;
    EXPECT_EQ(Run(c.args, &out, &err), c.rc);
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace host
