// Record transcription and media import through the App: the busy guard,
// the recording rule, and the real decoder and recogniser end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "asr/wav.h"
#include "base/path.h"
#include "core/app_testing.h"
#include "core/records.h"
#include "core/transcript.h"
#include "diarize/tone_testing.h"
#include "ort/shim_fake.h"
#include "win/media.h"

namespace core {
namespace {

using testing::Rig;

// Starts each job on rig.app, lets it run on background tasks, and after rig.Idle() reads the
// outcome from the target's text, the statuses and records/. The loader decides how deep a test
// goes: the real one over the test runtime, the fake that answers with a phrase's peak, or
// ToneLoader, which joins the real diarizer to the fake recogniser. Results must not be read
// before Idle(), since ImportMedia returns while its job is still running.
std::string Media(const std::string& name) {
  return std::string(SLOGAR_BINARY_DIR) + "/fixtures/media/" + name;
}

// Hands every run to the real diarizer and keeps the options it came with.
class SpyDiarizer : public diarize::Diarizer {
 public:
  SpyDiarizer(std::shared_ptr<diarize::Diarizer> real, std::vector<diarize::Options>* runs)
      : real_(std::move(real)), runs_(runs) {}
  base::Error Run(const std::vector<float>& samples, const diarize::Options& options,
                  const diarize::Progress& progress, const std::atomic<int32_t>* stop,
                  diarize::Result* out) override {
    runs_->push_back(options);
    return real_->Run(samples, options, progress, stop, out);
  }

 private:
  std::shared_ptr<diarize::Diarizer> real_;
  std::vector<diarize::Options>* runs_;
};

// The real diarization package and runtime beside the fake recogniser, whose
// words name each part's loudest sample.
class ToneLoader : public ModelLoader {
 public:
  base::Error LoadRuntime() override { return real_->LoadRuntime(); }
  base::Error LoadRecognizer(const std::string& folder, int threads,
                             std::shared_ptr<SpeechRecognizer>* out) override {
    return speech_.LoadRecognizer(folder, threads, out);
  }
  base::Error LoadDiarizer(const std::string& folder, int threads,
                           std::shared_ptr<diarize::Diarizer>* out) override {
    base::Error err = real_->LoadDiarizer(folder, threads, out);
    if (!err) *out = std::make_shared<SpyDiarizer>(std::move(*out), &diar_runs);
    ++diar_loads;
    last_diarizer = *out;
    return err;
  }

  // Called from the job's task, read once the App is idle.
  int diar_loads = 0;
  std::weak_ptr<diarize::Diarizer> last_diarizer;
  std::vector<diarize::Options> diar_runs;

 private:
  FakeModelLoader speech_;
  std::shared_ptr<ModelLoader> real_ = NewOrtLoader(ort::TestLibraryPath());
};

// A 16 kHz recording of a loud 1.5 s (peak 0.5) and 1 s of quiet.
std::string WriteRecording(Rig& rig, const std::string& name) {
  const std::string path = rig.dir.Join("records/" + name);
  std::unique_ptr<asr::WavWriter> wav;
  EXPECT_TRUE(asr::NewWavWriter(path, 16000, &wav).ok());
  std::vector<float> samples(24000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.5f : -0.5f;
  samples.resize(40000, 0.0f);
  EXPECT_TRUE(wav->Write(samples).ok());
  // Closed before the path is handed out, so a job opens a finished file rather than one still
  // being written.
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

  // The new recording and its transcript.
  const std::vector<std::string> names = rig.Recordings();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].ends_with("_speech.wav")) << names[1];
  const std::string wav = rig.dir.Join("records/" + names[1]);
  EXPECT_EQ(rig.dir.Join("records/" + names[0]), TranscriptPath(wav));
  Transcript kept;
  ASSERT_TRUE(LoadTranscript(wav, &kept).ok());
  auto again = std::make_shared<FakeTarget>();
  rig.app->TranscribeRecord(wav, again);
  rig.Idle();
  EXPECT_FALSE(imported->text().empty());
  EXPECT_EQ(imported->text(), again->text());
  EXPECT_EQ(TranscriptText(kept), imported->text());
  EXPECT_EQ(rig.LastStatus().second, KindOK) << rig.LastStatus().first;
}

// A recogniser that runs out of memory on every phrase.
class GreedyLoader : public ModelLoader {
 public:
  base::Error LoadRuntime() override { return {}; }
  base::Error LoadRecognizer(const std::string&, int,
                             std::shared_ptr<SpeechRecognizer>* out) override {
    *out = std::make_shared<Greedy>();
    return {};
  }
  base::Error LoadDiarizer(const std::string&, int, std::shared_ptr<diarize::Diarizer>*) override {
    return kErrNoDiarModel;
  }

 private:
  struct Greedy : SpeechRecognizer {
    base::Error Transcribe(std::span<const float>, std::string*) override {
      throw std::bad_alloc();
    }
    base::Error TranscribeWave(std::span<const float>, std::string*) override {
      throw std::bad_alloc();
    }
  };
};

// A job that throws tells the user and gives the busy flag back.
TEST(AppJobsTest, AJobThatThrowsSaysSoAndGivesBackTheBusyFlag) {
  Rig rig(true, std::make_shared<GreedyLoader>());
  const std::string path = WriteRecording(rig, "a.wav");
  rig.app->TranscribeRecord(path, std::make_shared<FakeTarget>());
  rig.Idle();
  EXPECT_FALSE(rig.app->Busy());
  EXPECT_EQ(rig.LastStatus(),
            (std::pair<std::string, Kind>{"Задача прервалась: не хватило памяти", KindError}));
}

// The decoder's own words reach the user: the format message where the
// system's decoder gives it (Linux's always does; Media Foundation's words
// for random bytes vary between Windows and wine).
TEST(AppJobsTest, AFailedImportLeavesNoFile) {
  const base::Error decoded =
      win::DecodeAudio(Media("random.mp3"),
                       [](std::span<const float>, int, double, double) { return base::Error(); });
  ASSERT_FALSE(decoded.ok());
#ifndef _WIN32
  EXPECT_TRUE(decoded.Is(win::kErrMediaFormat)) << decoded.text();
#endif
  Rig rig(true, nullptr, win::DecodeAudio);
  auto target = std::make_shared<FakeTarget>();
  rig.app->ImportMedia(Media("random.mp3"), target);
  rig.Idle();
  EXPECT_TRUE(rig.Recordings().empty());
  EXPECT_EQ(rig.LastStatus(), std::make_pair("Импорт random.mp3: " + decoded.text(), KindError));
  EXPECT_FALSE(rig.app->Busy());
  EXPECT_EQ(target->text(), "");
}

TEST(AppJobsTest, JobsWaitForTheRecordingAndForEachOther) {
  Rig rig;
  const std::string path = WriteRecording(rig, "2025-03-07_14-05-09.wav");
  auto target = std::make_shared<FakeTarget>();

  ASSERT_TRUE(rig.app->StartRecording(std::make_shared<FakeTarget>()).ok());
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

TEST(AppJobsTest, ATranscriptOutlivesTheProgramAndGoesWithItsRecord) {
  Rig rig;
  const std::string path = WriteRecording(rig, "2025-03-07_14-05-09.wav");
  auto target = std::make_shared<FakeTarget>();
  rig.app->TranscribeRecord(path, target);
  rig.Idle();
  ASSERT_EQ(target->text(), "a50");

  // A failed transcription leaves the last whole transcript as it was.
  rig.loader->speech().Map("a50", "другое");
  rig.loader->speech().FailNext(base::Error::New("сбой"));
  rig.app->TranscribeRecord(path, std::make_shared<FakeTarget>());
  rig.Idle();
  ASSERT_EQ(rig.LastStatus(), std::make_pair(std::string("Не расшифровал: сбой"), KindError));

  // The program ends and starts again on the same data folder.
  rig.app.reset();
  rig.Start(&rig.brain, nullptr, nullptr);
  const std::vector<Record> records = ListRecords(rig.dir.Join("records"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, path);
  Transcript t;
  ASSERT_TRUE(LoadTranscript(path, &t).ok());
  EXPECT_EQ(TranscriptText(t), "a50");
  // One part from the start to the end of the 2.5 s recording.
  EXPECT_EQ(t, (Transcript{{{0, 2.5, 0, true, "a50"}}}));

  EXPECT_TRUE(DeleteRecord(path));
  EXPECT_EQ(rig.Recordings(), std::vector<std::string>{});
}

// The stand-in diarization package in the data folder, its trunk replaced
// by the test network `trunk` unless null, and a recording of voices A, B, A
// (parts end at 20 and 40 s); returns the recording's path.
std::string WriteAbaRecording(Rig& rig, const char* trunk) {
  const std::string diar = rig.dir.Join("diar");
  std::filesystem::copy(base::PathFromUtf8(diarize::testing::kTonePackage),
                        base::PathFromUtf8(diar));
  if (trunk) {
    std::filesystem::copy_file(
        base::PathFromUtf8(std::string(SLOGAR_BINARY_DIR) + "/fixtures/diarize/nets/" + trunk),
        base::PathFromUtf8(diar + "/embedding.onnx"),
        std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(DataLayout(rig.dir.path()).DiarReady());
  const std::string path = rig.dir.Join("records/aba.wav");
  std::unique_ptr<asr::WavWriter> wav;
  EXPECT_TRUE(asr::NewWavWriter(path, 16000, &wav).ok());
  EXPECT_TRUE(wav->Write(diarize::testing::Aba(19.5)).ok());
  EXPECT_TRUE(wav->Close().ok());
  return path;
}

TEST(AppJobsTest, SpeakersLabelTheirParagraphs) {
  struct Case {
    const char* trunk;  // replaces the package's embedding.onnx
    std::string text;
    std::string warning;
  };
  // The clustering finds the B voice first; the labels still count from the
  // first voice of the text.
  const Case cases[] = {
      {nullptr, "Говорящий 1: a83\r\n\r\nГоворящий 2: a77\r\n\r\nГоворящий 1: a83", ""},
      {"embedding_3d.onnx", "a83 a77 a83",
       "Разметка по говорящим не удалась: embedding.onnx: неожиданная форма выхода [1 2560 998]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trunk ? c.trunk : "tone package");
    auto loader = std::make_shared<ToneLoader>();
    Rig rig(true, loader);
    rig.Configure([](Config& cfg) { cfg.diarize_enabled = true; });
    const std::string path = WriteAbaRecording(rig, c.trunk);

    auto target = std::make_shared<FakeTarget>();
    rig.app->TranscribeRecord(path, target);
    rig.Idle();
    EXPECT_EQ(target->text(), c.text);
    Transcript kept;
    ASSERT_TRUE(LoadTranscript(path, &kept).ok());
    EXPECT_EQ(TranscriptText(kept), c.text);

    std::vector<std::string> seen;
    for (const auto& [text, kind] : rig.Statuses()) {
      if (text != testing::kLoading && text != testing::kLoaded) seen.push_back(text);
    }
    // 51 chunks at a 1 s step, every one with a voice: the segmenter takes
    // 16 a run, the trunk 1.
    std::vector<std::string> want = {"Определяю говорящих…"};
    for (const auto& [stage, batch] : {std::pair{"сегментация", 16}, std::pair{"отпечатки", 1}}) {
      for (int done = batch; done < 51 + batch; done += batch) {
        want.push_back(std::string("Определяю говорящих (") + stage +
                       "): " + std::to_string(std::min(done, 51)) + " из 51");
      }
      if (!c.warning.empty()) break;  // the trunk's first batch fails
    }
    if (!c.warning.empty()) want.push_back(c.warning);
    for (int part = 1; part <= 3; ++part) {
      want.push_back("Расшифровываю aba.wav: часть " + std::to_string(part) + " из 3");
    }
    want.push_back(c.warning.empty() ? "Готово: aba.wav, 9 сл." : "Готово: aba.wav, 3 сл.");
    EXPECT_EQ(seen, want);

    // The model went with the job; the next use loads it again.
    EXPECT_EQ(loader->diar_loads, 1);
    EXPECT_TRUE(loader->last_diarizer.expired());
    std::shared_ptr<diarize::Diarizer> again;
    ASSERT_TRUE(rig.app->LoadDiarModel(&again).ok());
    EXPECT_EQ(loader->diar_loads, 2);
  }
}

// The setting for the quicker speaker labels reaches the diarizer's run.
TEST(AppJobsTest, TheFastSettingReachesTheDiarizer) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "1 s step");
    auto loader = std::make_shared<ToneLoader>();
    Rig rig(true, loader);
    rig.Configure([fast](Config& cfg) {
      cfg.diarize_enabled = true;
      cfg.diar_fast = fast;
    });
    const std::string path = WriteAbaRecording(rig, nullptr);
    auto target = std::make_shared<FakeTarget>();
    rig.app->TranscribeRecord(path, target);
    rig.Idle();
    ASSERT_EQ(loader->diar_runs.size(), 1u);
    EXPECT_EQ(loader->diar_runs[0].fast, fast);
    EXPECT_EQ(target->text().rfind("Говорящий 1: ", 0), 0u) << target->text();
  }
}

}  // namespace
}  // namespace core
