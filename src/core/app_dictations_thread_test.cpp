// Kept dictations as the session writes them, and the history's job.
#include <gtest/gtest.h>

#include <filesystem>

#include "asr/wav.h"
#include "core/app_testing.h"
#include "core/dictations.h"

namespace core {
namespace {

using testing::Blocks;
using testing::Phrases;
using testing::Rig;

// Dictates through the session on fake capture and then inspects what is left on disk and in the
// history: which files, with what samples and texts. Names are sorted because a directory has no
// fixed order, which puts a dictation's .json before its .wav. A folder that was never created
// reads as empty, since the error code overload does not throw, so the tests for nothing kept need
// no special case.
std::vector<std::string> Files(Rig& rig) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(base::PathFromUtf8(rig.dir.Join("dictations")), ec)) {
    names.push_back(base::PathToUtf8(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Joins the played blocks, so that the WAV can be compared whatever the block boundaries were.
std::vector<float> Flat(const Blocks& blocks) {
  std::vector<float> all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(KeptDictationTest, TheAudioIsWhatWasCapturedAndTheTextComesAtTheEnd) {
  Rig rig;
  rig.Configure([](Config& cfg) { cfg.keep_dictations = true; });
  auto field = std::make_shared<FakeTarget>("window:Блокнот");
  const Blocks blocks = Phrases({0.5f, 0.25f}, 16000);
  rig.Dictate(field, false, blocks);

  const std::vector<Dictation> list = rig.app->ListDictations();
  ASSERT_EQ(list.size(), 1u);
  const Dictation& d = list[0];
  EXPECT_EQ(Files(rig), (std::vector<std::string>{d.id + ".json", d.id + ".wav"}));
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(d.wav, &bytes).ok());
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(asr::ReadWav(bytes, &samples, &rate).ok());
  EXPECT_EQ(rate, 16000);
  const std::vector<float> want = Flat(blocks);
  // Must stop the test on a mismatch, because the loop below indexes both vectors by the wanted
  // size.
  ASSERT_EQ(samples.size(), want.size());
  // The tolerance is one step of a 16-bit sample, about 0.00003, which leaves room for rounding on
  // the way through the file.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(samples[i], want[i], 1.0 / 32767) << i;
#ifndef _WIN32  // Windows files carry no POSIX mode
  namespace fs = std::filesystem;
  // The folder is open to its owner alone, and the WAV in it can be read and written by nobody
  // else.
  EXPECT_EQ(
      fs::status(base::PathFromUtf8(rig.dir.Join("dictations"))).permissions() & fs::perms::all,
      fs::perms::owner_all);
  EXPECT_EQ(fs::status(base::PathFromUtf8(d.wav)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  ASSERT_TRUE(d.has_text);
  EXPECT_EQ(d.entry.target, "window:Блокнот");
  // The fake recogniser names a part by its loudest sample, so peaks of 0.5 and 0.25 read as a50
  // and a25.
  EXPECT_EQ(TranscriptText(d.entry.transcript), "a50 a25");
  EXPECT_TRUE(d.entry.brain.empty());
}

TEST(KeptDictationTest, CancelledShortOrSilentDictationsLeaveNothing) {
  struct Case {
    const char* name;
    Blocks blocks;
    bool cancel;
  };
  // 48000 samples are 3 s at 16 kHz, long enough that only the silence can be the reason for
  // dropping the take.
  Blocks quiet;
  testing::AddQuiet(&quiet, 48000);
  // 8000 and 4000 samples make 0.75 s at 16 kHz: there is sound to hear, but the take is too
  // short.
  Blocks short_one;
  testing::AddSound(&short_one, 8000, 0.5f);
  testing::AddQuiet(&short_one, 4000);
  const Case cases[] = {
      {"cancelled", Phrases({0.5f}, 16000), true},
      {"under a second", short_one, false},
      {"nothing heard", quiet, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([](Config& cfg) { cfg.keep_dictations = true; });
    ASSERT_TRUE(rig.app->StartRecording(std::make_shared<FakeTarget>()).ok());
    rig.mics.Play(c.blocks);
    // Without this wait the take could end before its sound was captured, and the folder would be
    // empty for the wrong reason.
    rig.mics.WaitPlayed();
    if (c.cancel) {
      rig.app->CancelRecording();
    } else {
      rig.app->StopRecording();
    }
    rig.Idle();
    EXPECT_EQ(Files(rig), std::vector<std::string>{});
  }
}

TEST(KeptDictationTest, ARecognitionErrorKeepsTheAudioAndOffKeepsNothing) {
  {
    Rig rig;
    rig.Configure([](Config& cfg) { cfg.keep_dictations = true; });
    std::shared_ptr<SpeechRecognizer> rec;
    // The recogniser is loaded here, so loading is over before the failure is queued.
    ASSERT_TRUE(rig.app->EnsureRecognizer(&rec).ok());
    rig.loader->speech().FailNext(base::Error::New("сбой"));
    rig.Dictate(std::make_shared<FakeTarget>(), false, Phrases({0.5f}, 16000));
    // The failed phrase counts as heard, so both the WAV and its entry stay.
    ASSERT_EQ(Files(rig).size(), 2u);
    EXPECT_TRUE(rig.app->ListDictations().at(0).has_text);
  }
  // A new rig with its settings untouched: nothing is kept until the setting is switched on.
  Rig rig;
  rig.Dictate(std::make_shared<FakeTarget>(), false, Phrases({0.5f}, 16000));
  EXPECT_EQ(Files(rig), std::vector<std::string>{});
}

TEST(KeptDictationTest, TheBrainsTextIsKeptBesideTheDictatedOne) {
  Rig rig;
  rig.Configure([](Config& cfg) {
    cfg.keep_dictations = true;
    cfg.brain_mode = BrainMode::kCloud;
    cfg.auto_tidy = true;
  });
  rig.brain.Answer("A50, a25.");
  rig.Dictate(std::make_shared<FakeTarget>(), false, Phrases({0.5f, 0.25f}, 16000));
  const std::vector<Dictation> list = rig.app->ListDictations();
  ASSERT_EQ(list.size(), 1u);
  // The model's answer is stored in its own field and does not overwrite what was dictated.
  EXPECT_EQ(TranscriptText(list[0].entry.transcript), "a50 a25");
  EXPECT_EQ(list[0].entry.brain, "A50, a25.");
}

TEST(KeptDictationTest, RecognisedAgainBesideTheOriginalAndUnknownIdsRefused) {
  Rig rig;
  rig.Configure([](Config& cfg) { cfg.keep_dictations = true; });
  rig.Dictate(std::make_shared<FakeTarget>(), false, Phrases({0.5f, 0.25f}, 16000));
  const std::string id = rig.app->ListDictations().at(0).id;
  // Remapped after the dictation, so the second recognition gives a different word and the two
  // texts can be told apart.
  rig.loader->speech().Map("a50", "пятьдесят");
  ASSERT_TRUE(rig.app->Redictate(id).ok());
  // Redictate returns once the job is started; the new text is there only when the job has ended.
  rig.Idle();
  const Dictation d = rig.app->ListDictations().at(0);
  EXPECT_EQ(TranscriptText(d.entry.transcript), "a50 a25");
  ASSERT_TRUE(d.entry.has_again);
  // Looks just for the remapped word, so the check does not depend on how the file is split into
  // parts.
  EXPECT_NE(TranscriptText(d.entry.again).find("пятьдесят"), std::string::npos)
      << TranscriptText(d.entry.again);
  EXPECT_FALSE(rig.app->Busy());

  // A relative path leading out of the folder, a full path, and a plausible id that no dictation
  // has. The real id still deletes afterwards, so the refusals left it in place.
  for (const std::string& bad : {std::string("../x"), rig.dir.Join("x"), id + "-2"}) {
    EXPECT_TRUE(rig.app->Redictate(bad).Is(kErrDictationNotFound)) << bad;
    EXPECT_TRUE(rig.app->DeleteDictation(bad).Is(kErrDictationNotFound)) << bad;
  }
  EXPECT_TRUE(rig.app->DeleteDictation(id).ok());
  EXPECT_EQ(Files(rig), std::vector<std::string>{});
}

}  // namespace
}  // namespace core
