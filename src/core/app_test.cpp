// The dictation core over the real ONNX Runtime and the tiny transducer
// package (every phrase of it reads "Привет мир").
#include <gtest/gtest.h>

#include <filesystem>

#include "asr/wav.h"
#include "base/path.h"
#include "core/app_testing.h"
#include "core/asr_fake.h"
#include "ort/shim_fake.h"

namespace core {
namespace {

using testing::Rig;

TEST(AppOrtTest, DictaphoneRun) {
  Rig rig(true, NewOrtLoader(ort::TestLibraryPath()));
  std::filesystem::copy(base::PathFromUtf8(std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/tiny"),
                        base::PathFromUtf8(rig.app->ModelDir()));
  auto field = std::make_shared<FakeTarget>();
  rig.Dictate(field, true, testing::TwoParagraphs(9600));

  EXPECT_EQ(field->text(), "Привет мир\r\n\r\nПривет мир");
  EXPECT_EQ(rig.LastStatus(),
            std::make_pair(std::string("Запись сохранена (5 с, 2 ч.), текст: 4 сл."), KindOK));
  const std::string bytes = rig.FirstRecording();
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(asr::ReadWav(bytes, &samples, &rate).ok());
  EXPECT_EQ(samples.size(), 9600u + 40000u + 9600u + 16000u);
}

// The test build's stand-ins: one line of the file per phrase, and a source
// that starts and stops.
TEST(FakeAsrTest, LinesInTurn) {
  App::Deps deps;
  ApplyFakeAsrLines(&deps, {"первая строка", "вторая"});
  EXPECT_TRUE(deps.installer->SpeechReady("/нет"));
  std::shared_ptr<SpeechRecognizer> rec;
  ASSERT_TRUE(deps.loader->LoadRecognizer("", 1, &rec).ok());
  std::vector<std::string> got(3);
  for (auto& text : got) ASSERT_TRUE(rec->Transcribe(std::vector<float>(10), &text).ok());
  EXPECT_EQ(got, (std::vector<std::string>{"первая строка", "вторая", "первая строка"}));
  auto in = deps.capture(CaptureSource::kMic, "", [](std::span<const float>) {});
  ASSERT_TRUE(in->Start().ok());
  in->Stop();
}

}  // namespace
}  // namespace core
