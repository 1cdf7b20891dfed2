// The dictation core over the real ONNX Runtime and the tiny transducer
// package (every phrase of it reads "Привет мир").
#include <gtest/gtest.h>

#include <filesystem>

#include "asr/wav.h"
#include "base/path.h"
#include "core/app_testing.h"
#include "core/asr_fake.h"
#include "core/config_store.h"
#include "core/events.h"
#include "ort/shim_fake.h"
#include "win/files.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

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

// Warnings about the access keys reach the status line and the log once
// each: the one found while loading waits for the host's callbacks.
// The settings store warns about the access keys while it loads, before the
// host has sinks: the warning waits for one that shows a status, then each
// kind is shown once, as the program wires them.
TEST(KeyWarnings, WaitForTheStatusLineAndAreShownOnceEach) {
  win::ScratchDir dir("keys");
  // A key kept in another computer's password store.
  ASSERT_TRUE(
      win::WriteFileAtomic(dir.Join("config.json"), R"({"cloud_key": "secret:elsewhere"})", 0600)
          .ok());
  win::FakeSecretStore secrets;
  Events events;
  std::vector<std::pair<std::string, Kind>> statuses;
  std::vector<std::string> logs;
  ConfigStore::Hooks hooks;
  hooks.warn = [&events](const base::Error& err) { events.Warn(err.text()); };
  ConfigStore config(dir.path(), &secrets, std::move(hooks));
  events.Set({.Log = [&](const std::string& line) { logs.push_back(line); }});
  EXPECT_TRUE(logs.empty()) << "held until it can be shown";
  events.Set({
      .Log = [&](const std::string& line) { logs.push_back(line); },
      .OnStatus = [&](const std::string& text, Kind kind) { statuses.emplace_back(text, kind); },
  });
  const std::string unreadable = kErrKeysUnreadable.text();
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, Kind>>{{unreadable, KindWarn}}));
  EXPECT_EQ(logs, std::vector<std::string>{unreadable});

  secrets.set_available(false);
  for (const char* key : {"новый", "ещё новее"}) {
    config.Update([&](Config& c) { c.cloud_key = key; }).IgnoreError();
  }
  const std::string no_keyring = win::kErrNoKeyring.text();
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, Kind>>{{unreadable, KindWarn},
                                                                 {no_keyring, KindWarn}}));
  EXPECT_EQ(logs, (std::vector<std::string>{unreadable, no_keyring}));
  events.Set(
      {.OnStatus = [&](const std::string& text, Kind kind) { statuses.emplace_back(text, kind); }});
  EXPECT_EQ(statuses.size(), 2u) << "never shown again";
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
