// Record transcription and media import through the App: the busy guard,
// the recording rule, and the real decoder and recogniser end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "asr/wav.h"
#include "base/path.h"
#include "core/app_testing.h"
#include "ort/shim_fake.h"
#include "win/media.h"

namespace core {
namespace {

using testing::Rig;

std::string Media(const std::string& name) {
  return std::string(SLOGAR_BINARY_DIR) + "/fixtures/media/" + name;
}

// A 16 kHz recording of a loud 1.5 s (peak 0.5) and 1 s of quiet.
std::string WriteRecording(Rig& rig, const std::string& name) {
  const std::string path = rig.dir.Join("records/" + name);
  std::unique_ptr<asr::WavWriter> wav;
  EXPECT_TRUE(asr::NewWavWriter(path, 16000, &wav).ok());
  std::vector<float> samples(24000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.5f : -0.5f;
  samples.resize(40000, 0.0f);
  EXPECT_TRUE(wav->Write(samples).ok());
  EXPECT_TRUE(wav->Close().ok());
  return path;
}

TEST(AppJobsTest, ImportedMediaReadsAsItsOwnRecording) {
  Rig rig(true, NewOrtLoader(ort::TestLibraryPath()), win::DecodeAudio);
  std::filesystem::copy(base::PathFromUtf8(std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/tiny"),
                        base::PathFromUtf8(rig.app->ModelDir()));
  auto imported = std::make_shared<FakeTarget>();
  rig.app->ImportMedia(Media("speech.mp3"), imported);
  EXPECT_TRUE(rig.app->Busy());  // taken at once, kept until the transcript is done
  rig.Idle();
  EXPECT_FALSE(rig.app->Busy());

  const std::vector<std::string> names = rig.Recordings();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_speech.wav")) << names[0];
  auto again = std::make_shared<FakeTarget>();
  rig.app->TranscribeRecord(rig.dir.Join("records/" + names[0]), again);
  rig.Idle();
  EXPECT_FALSE(imported->text().empty());
  EXPECT_EQ(imported->text(), again->text());
  EXPECT_EQ(rig.LastStatus().second, KindOK) << rig.LastStatus().first;
}

TEST(AppJobsTest, AFailedImportLeavesNoFile) {
  Rig rig(true, nullptr, win::DecodeAudio);
  auto target = std::make_shared<FakeTarget>();
  rig.app->ImportMedia(Media("random.mp3"), target);
  rig.Idle();
  EXPECT_TRUE(rig.Recordings().empty());
  EXPECT_EQ(rig.LastStatus(),
            std::make_pair("Импорт random.mp3: " + win::kErrMediaFormat.text(), KindError));
  EXPECT_FALSE(rig.app->Busy());
  EXPECT_EQ(target->text(), "");
}

TEST(AppJobsTest, JobsWaitForTheRecordingAndForEachOther) {
  Rig rig;
  const std::string path = WriteRecording(rig, "2025-03-07_14-05-09.wav");
  auto target = std::make_shared<FakeTarget>();

  ASSERT_TRUE(rig.app->StartRecording(std::make_shared<FakeTarget>(), false).ok());
  rig.app->TranscribeRecord(path, target);
  rig.app->ImportMedia(path, target);
  EXPECT_EQ(rig.LastStatus(), std::make_pair(std::string("Сначала остановите запись"), KindWarn));
  rig.app->CancelRecording();
  rig.Idle();

  {
    BusyGuard other(rig.app->flags(), Job::kBrain);
    rig.app->TranscribeRecord(path, target);  // ignored without a word
    rig.Idle();
  }
  EXPECT_EQ(target->text(), "");

  rig.app->TranscribeRecord(path, target);
  rig.Idle();
  EXPECT_EQ(target->text(), "a50");
  EXPECT_EQ(rig.LastStatus(),
            std::make_pair(std::string("Готово: 2025-03-07_14-05-09.wav, 1 сл."), KindOK));
}

}  // namespace
}  // namespace core
