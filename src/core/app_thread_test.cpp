// The dictation session and the model lifecycle on fakes: real chunker and
// WAV writer, fake capture, recogniser, target, brain and installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "asr/wav.h"
#include "base/path.h"
#include "core/app_testing.h"
#include "core/config_layout.h"

namespace core {
namespace {

using testing::AddQuiet;
using testing::AddSound;
using testing::Blocks;
using testing::Phrases;
using testing::Rig;

// Drives whole recordings through the App and compares what reaches the target, the brain, the
// status line and the recordings folder. Synthetic sound goes in through the rig's microphones,
// and the fake recogniser answers a phrase with a word made from its peak, 0.5 giving "a50",
// unless Map gives other text. Answers to be held or failed are set up before the sound plays,
// WaitPlayed comes before a stop or cancel, and Idle before the final results are read, because
// recognition and finishing run on other threads. The later tests cover model loading, package
// installs and job sessions.
int CountStatus(Rig& rig, const std::string& prefix) {
  int n = 0;
  // Statuses() returns a copy made under the rig's lock, so background tasks may go on reporting
  // while this loop runs. rfind with position 0 can match only at the start of the string, which
  // makes it a prefix test: "Готово — текст вставлен" counts whatever number of words follows it.
  for (auto& s : rig.Statuses()) n += s.first.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// The real chunker cuts mid-pause, so a pause's samples split between the
// trailing quiet of one phrase and the leading quiet of the next.
TEST(SessionTest, ParagraphsFollowTheQuietBetweenPhrases) {
  struct Case {
    const char* name;
    bool dictaphone;
    int64_t lead;   // quiet before the first phrase
    int64_t pause;  // quiet between the phrases
    std::string text;
  };
  // At 16000 samples a second the paragraph limit of 2.5 s is 40000 samples, and the limit itself
  // already counts: 40000 gives a new paragraph, 39999 a space. Ordinary dictation puts a space at
  // the same 40000. In the last case the 48000 samples of quiet before the first phrase are over
  // the limit, but there is no text yet to separate from; the 20000 between the phrases are under
  // it.
  const Case cases[] = {
      {"dictaphone at 40000", true, 1600, 40000, "a50\r\n\r\na30"},
      {"dictaphone at 39999", true, 1600, 39999, "a50 a30"},
      {"dictation at 40000", false, 1600, 40000, "a50 a30"},
      {"long quiet before the first", true, 48000, 20000, "a50 a30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Blocks b;
    AddQuiet(&b, c.lead);
    AddSound(&b, 8000, 0.5f);
    AddQuiet(&b, c.pause);
    AddSound(&b, 8000, 0.3f);
    AddQuiet(&b, 24000);
    auto field = std::make_shared<FakeTarget>();
    rig.Dictate(field, c.dictaphone, b);
    EXPECT_EQ(field->text(), c.text);
    EXPECT_EQ(rig.app->SessionText(), c.text);
  }
}

TEST(SessionTest, LiveInsertsAtEachPauseHeldBackWaitsForStop) {
  struct Case {
    const char* name;
    // Text goes in live only when the setting allows it and the start does not hold it back, so
    // the third case, with both flags true, waits for the stop.
    bool live_insert, hold_back, live;
  } cases[] = {
      {"live", true, false, true},
      {"held back by the setting", false, false, false},
      {"held back by the start (hold-to-talk)", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([&](Config& cfg) { cfg.live_insert = c.live_insert; });
    auto field = std::make_shared<FakeTarget>();
    ASSERT_TRUE(rig.app->StartRecording(field, {.hold_back = c.hold_back}).ok());
    rig.mics.Play(Phrases({0.5f, 0.3f}, 16000));
    rig.mics.WaitPlayed();
    if (c.live) {
      field->WaitInserts(2);
    } else {
      // Holding back defers the recognition itself, not just the insertion: all the sound has been
      // played and the recogniser has still produced no words.
      EXPECT_TRUE(rig.loader->speech().words().empty());
      EXPECT_TRUE(field->inserts().empty());
    }
    rig.app->StopRecording();
    rig.Idle();
    // All three cases end with the same two inserts. The second phrase carries its own leading
    // space, so the phrases are not merged into one insert even when both wait for the stop.
    EXPECT_EQ(field->inserts(), (std::vector<std::string>{"a50", " a30"}));
    EXPECT_EQ(rig.LastStatus().first,
              "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу");
  }
}

// The end of a session reaches its own on_finished once, after everything
// the finish does (a slow last phrase, the brain's part), or after a
// cancel once the phrases being recognised are in.
TEST(SessionTest, OnFinishedComesOnceAfterTheWholeFinish) {
  struct Case {
    const char* name;
    bool cancel = false;
    bool tidy = false;       // the brain tidies the text at the end
    bool slow_last = false;  // the last phrase is still with the recogniser at the stop
    std::string text;
    // Both phrases are expected in the count, including one that the recogniser returns only after
    // the stop or the cancel.
    int parts;
    std::string status;  // the last status when on_finished runs
  };
  // When the brain tidies, the last status is still the "Распознаю…" of the stop: the text is
  // handed to the fake brain, and the App does not add its own "Готово". A cancel leaves "Запись
  // отменена" as the last word, yet the phrase already in the recogniser still joins the text.
  const Case cases[] = {
      {.name = "stop",
       .text = "a50 a30",
       .parts = 2,
       .status = "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу"},
      {.name = "slow last phrase",
       .slow_last = true,
       .text = "a50 a30",
       .parts = 2,
       .status = "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу"},
      {.name = "the brain tidies",
       .tidy = true,
       .text = "a50 a30",
       .parts = 2,
       .status = "Распознаю…"},
      {.name = "cancel with the last phrase in the recogniser",
       .cancel = true,
       .slow_last = true,
       .text = "a50 a30",
       .parts = 2,
       .status = "Запись отменена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([&](Config& cfg) {
      cfg.brain_mode = c.tidy ? BrainMode::kCloud : BrainMode::kOff;
      cfg.auto_tidy = c.tidy;
    });
    // Must come before the recording starts, or the phrase could pass through the recogniser
    // before the hold is in place.
    if (c.slow_last) rig.loader->speech().Hold("a30");
    std::mutex mu;
    std::vector<std::pair<std::string, int>> calls;  // guarded by mu
    std::string status_then;
    size_t finishes_then = 0;
    auto field = std::make_shared<FakeTarget>();
    ASSERT_TRUE(rig.app
                    ->StartRecording(field, {.on_finished =
                                                 [&](const std::string& text, int parts) {
                                                   std::lock_guard lock(mu);
                                                   calls.emplace_back(text, parts);
                                                   // Both values are taken inside the callback. Read
                                                   // after Idle they would show the final state and
                                                   // could not tell whether the callback came before or
                                                   // after the brain's part.
                                                   status_then = rig.LastStatus().first;
                                                   finishes_then = rig.brain.finishes().size();
                                                 }})
                    .ok());
    rig.mics.Play(Phrases({0.5f, 0.3f}, 16000));
    rig.mics.WaitPlayed();
    // Makes sure the last phrase is inside the recogniser before the stop or cancel. Without this
    // wait a cancel could arrive while the phrase is still on its way there, and the expected text
    // would depend on timing.
    if (c.slow_last) rig.loader->speech().WaitBlocked(1);
    if (c.cancel) {
      rig.app->CancelRecording();
    } else {
      rig.app->StopRecording();
    }
    // The recording is over as soon as the call returns, even though a held phrase is still with
    // the recogniser and on_finished has yet to run.
    EXPECT_FALSE(rig.app->Recording());
    if (c.slow_last) rig.loader->speech().Release("a30");
    rig.Idle();
    std::lock_guard lock(mu);
    // Comparing the whole list checks the number of calls as well as their arguments: a second
    // call would add an entry.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{c.text, c.parts}}));
    EXPECT_EQ(status_then, c.status);
    EXPECT_EQ(finishes_then, c.tidy ? 1u : 0u) << "after the brain's part";
  }
}

// A target whose selection answers only when the test says (a copy through
// another program's clipboard).
class SlowSelection : public FakeTarget {
 public:
  // Blocks its caller until Answer. The App therefore has to call it on a thread other than the
  // one in StartRecording, which would otherwise never return to the test that gives the answer.
  std::string Selection() override {
    std::unique_lock lock(mu_);
    asked_ = true;
    cv_.notify_all();
    // The flag is never reset, so an answer given early is not missed and a repeated call returns
    // the same selection at once.
    cv_.wait(lock, [this] { return answered_; });
    return answer_;
  }
  void WaitAsked() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return asked_; });
  }
  void Answer(std::string selection) {
    std::lock_guard lock(mu_);
    answer_ = std::move(selection);
    answered_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  // Shared by two kinds of waiter, one for asked_ and one for answered_. That is why both sides
  // use notify_all: a single wake-up could go to a thread whose condition is still false.
  std::condition_variable cv_;
  bool asked_ = false, answered_ = false;  // guarded by mu_
  std::string answer_;                     // guarded by mu_
};

// The microphone runs while the selection is still being read; the phrases
// spoken meanwhile are recognised and wait for the answer, which decides
// whether they are text or a command over the selection.
TEST(SessionTest, TheCaptureRunsBeforeTheSelectionIsRead) {
  // The empty string stands for a target with nothing selected, so the phrases are expected as
  // text; the other value turns the same phrases into a command.
  for (const std::string selection : {"", "длинный текст"}) {
    SCOPED_TRACE("selection «" + selection + "»");
    Rig rig;
    rig.Configure([](Config& cfg) { cfg.brain_mode = BrainMode::kCloud; });
    auto target = std::make_shared<SlowSelection>();
    ASSERT_TRUE(rig.app->StartRecording(target).ok());
    // From here the selection read is known to be stuck in Selection(). The sound is played only
    // afterwards, so a capture that waited for the selection could not pass.
    target->WaitAsked();
    rig.mics.Play(Phrases({0.5f, 0.3f}, 16000));
    rig.mics.WaitPlayed();
    // The first phrase is recognised; it waits for the answer (and holds
    // the second back behind it in the recognition queue).
    rig.loader->speech().WaitWords(1);
    // Until the answer is known the phrase could still turn out to be a command, and words
    // inserted too early would have replaced or disturbed the selection.
    EXPECT_TRUE(target->inserts().empty());
    target->Answer(selection);
    rig.app->StopRecording();
    rig.Idle();
    EXPECT_EQ(rig.app->SessionText(), "a50 a30") << "no speech lost to the wait";
    if (selection.empty()) {
      EXPECT_EQ(target->inserts(), (std::vector<std::string>{"a50", " a30"}));
      EXPECT_TRUE(rig.brain.finishes().empty());
    } else {
      // The session keeps the spoken words in both cases, but over a selection they reach the
      // brain together with the selected text instead of the target.
      EXPECT_TRUE(target->inserts().empty());
      EXPECT_EQ(rig.brain.finishes(), (std::vector<FakeBrain::Finish>{{"a50 a30", selection}}));
    }
  }
}

// A slow first phrase holds back a fast second one: texts keep the order
// in which the audio came.
TEST(SessionTest, SlowFirstPhraseStaysFirst) {
  Rig rig;
  rig.loader->speech().Hold("a50");
  auto field = std::make_shared<FakeTarget>();
  ASSERT_TRUE(rig.app->StartRecording(field).ok());
  rig.mics.Play(Phrases({0.5f, 0.3f}, 16000));
  rig.mics.WaitPlayed();
  rig.loader->speech().WaitBlocked(1);
  // All the sound has been played by now, so the second phrase has nothing to wait for except the
  // first; it must not overtake it.
  EXPECT_TRUE(field->inserts().empty());
  rig.loader->speech().Release("a50");
  rig.app->StopRecording();
  rig.Idle();
  EXPECT_EQ(field->inserts(), (std::vector<std::string>{"a50", " a30"}));
}

// A new recording may start while the last one still waits for a slow
// phrase: each text goes to its own session and target.
TEST(SessionTest, OldPhrasesStayWithTheirOwnSession) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel, then start" : "stop, then start");
    Rig rig;
    rig.loader->speech().Hold("a50");
    auto first = std::make_shared<FakeTarget>();
    auto second = std::make_shared<FakeTarget>();
    ASSERT_TRUE(rig.app->StartRecording(first).ok());
    rig.mics.Play(Phrases({0.5f}, 16000));
    rig.mics.WaitPlayed();
    // The first phrase has to be in the recogniser before the session ends, since a cancel still
    // delivers such a phrase but drops an unfinished one.
    rig.loader->speech().WaitBlocked(1);
    if (cancel) {
      rig.app->CancelRecording();
    } else {
      rig.app->StopRecording();
    }
    ASSERT_TRUE(rig.app->StartRecording(second).ok());
    rig.mics.Play(Phrases({0.3f}, 16000));
    rig.mics.WaitPlayed();
    // Released only after the second recording has taken its sound, so the late "a50" arrives
    // while another session is the current one.
    rig.loader->speech().Release("a50");
    rig.app->StopRecording();
    rig.Idle();
    EXPECT_EQ(first->text(), "a50");
    EXPECT_EQ(second->text(), "a30");
    EXPECT_EQ(rig.app->SessionText(), "a30");
    // The status is reported per finished session. After two stops both report one word, which
    // makes 2; after a cancel the first session skips its finish and only the second reports,
    // which makes 1.
    EXPECT_EQ(CountStatus(rig, "Готово — текст вставлен (1 сл.)"), cancel ? 1 : 2);
  }
}

TEST(SessionTest, TwoStopsAtOnceFinishOnce) {
  Rig rig;
  auto field = std::make_shared<FakeTarget>();
  ASSERT_TRUE(rig.app->StartRecording(field).ok());
  rig.mics.Play(Phrases({0.5f}, 16000));
  rig.mics.WaitPlayed();
  // Either thread may get there first. The one that comes second must find the recording already
  // ended and neither report nor finish it again.
  std::thread a([&] { rig.app->StopRecording(); });
  std::thread b([&] { rig.app->StopRecording(); });
  a.join();
  b.join();
  rig.Idle();
  EXPECT_EQ(CountStatus(rig, "Распознаю…"), 1);
  EXPECT_EQ(CountStatus(rig, "Готово — текст вставлен"), 1);
  EXPECT_FALSE(rig.app->Recording());
}

TEST(SessionTest, CancelKeepsTheRecordingAndSkipsTheFinish) {
  Rig rig;
  auto field = std::make_shared<FakeTarget>();
  ASSERT_TRUE(rig.app->StartRecording(field, {.dictaphone = true}).ok());
  // The sound has no quiet after it, so the chunker has not closed the phrase when the cancel
  // comes.
  Blocks b;
  AddSound(&b, 8000, 0.5f);
  rig.mics.Play(b);
  rig.mics.WaitPlayed();
  rig.app->CancelRecording();
  rig.Idle();
  auto files = rig.Recordings();
  ASSERT_EQ(files.size(), 1u);
  // A 44-byte header and two bytes for each of the 8000 samples: 16044 bytes. The sound is kept in
  // the file even though its phrase never becomes text.
  EXPECT_EQ(std::filesystem::file_size(base::PathFromUtf8(rig.dir.Join("records/" + files[0]))),
            44u + 2u * 8000u);
  EXPECT_EQ(rig.LastStatus().first, "Запись отменена");
  EXPECT_EQ(CountStatus(rig, "Запись сохранена"), 0);
  EXPECT_TRUE(field->inserts().empty());  // the unfinished phrase is dropped
}

TEST(SessionTest, PauseDropsAudioOnlyInTheDictaphone) {
  Rig rig;
  auto field = std::make_shared<FakeTarget>();
  ASSERT_TRUE(rig.app->StartRecording(field).ok());
  // In ordinary dictation the call has no effect, so Paused() stays false and the recording goes
  // on.
  rig.app->TogglePause();
  EXPECT_FALSE(rig.app->Paused());
  rig.app->CancelRecording();

  ASSERT_TRUE(rig.app->StartRecording(field, {.dictaphone = true}).ok());
  Blocks loud;
  AddSound(&loud, 16000, 0.5f);
  rig.mics.Play(loud);
  // The blocks must be through before the pause is switched on, or the last of them could be
  // dropped along with the paused sound and shorten the recording.
  rig.mics.WaitPlayed();
  rig.app->TogglePause();
  EXPECT_TRUE(rig.app->Paused());
  EXPECT_EQ(rig.LastStatus().first,
            "⏸ Пауза — «Продолжить», чтобы дописать");
  rig.mics.Play(loud);
  rig.mics.WaitPlayed();
  rig.app->TogglePause();
  EXPECT_EQ(rig.LastStatus().first, "● Диктофон пишет дальше");
  rig.mics.Play(loud);
  rig.mics.WaitPlayed();
  // Three plays of 16000 samples, of which the middle one falls into the pause: 32000 samples are
  // kept, and 32000 / 16000 is exactly 2.0. The kept halves also form a single phrase, as the
  // status below shows with one part and one word.
  EXPECT_DOUBLE_EQ(rig.app->RecSeconds(), 2.0);
  rig.app->StopRecording();
  rig.Idle();
  EXPECT_EQ(CountStatus(rig, "Запись сохранена (2 с, 1 ч.), текст: 1 сл."), 1);
}

TEST(SessionTest, FailedCaptureStartsNothingAndKeepsTheFile) {
  Rig rig;
  const base::Error denied = base::Error::New("Микрофон: доступ запрещён");
  rig.mics.FailNextStart(denied);
  auto field = std::make_shared<FakeTarget>();
  EXPECT_TRUE(rig.app->StartRecording(field, {.dictaphone = true}).Is(denied));
  EXPECT_FALSE(rig.app->Recording());
  // The recording file is made before the capture is started, and the failed start leaves it in
  // place.
  EXPECT_EQ(rig.Recordings().size(), 1u);
  // The injected failure applies to one start. That this one succeeds also shows that the failed
  // attempt left no half-open session behind.
  ASSERT_TRUE(rig.app->StartRecording(field).ok());  // the next start works
  EXPECT_TRUE(rig.app->Recording());
  rig.app->CancelRecording();
}

TEST(SessionTest, TwoRecordingsInOneSecondGetTwoFiles) {
  Rig rig;
  auto field = std::make_shared<FakeTarget>();
  // No sound is needed: a recording without a single block still gets its file. The rig's clock is
  // a fake one, so both starts fall in the same second.
  rig.Dictate(field, true, {});
  rig.Dictate(field, true, {});
  auto files = rig.Recordings();
  ASSERT_EQ(files.size(), 2u);
  // The first 19 characters are the name without its extension. Sorting puts the second recording
  // first, because '-' comes before '.' in ASCII, so files[0] is the one with the "-2" suffix.
  EXPECT_EQ(files[1].substr(0, 19) + "-2.wav", files[0]);
}

TEST(SessionTest, StartRefusals) {
  struct Case {
    const char* name;
    Job running;
    bool model;
    base::Error want;  // empty: it starts
  };
  const Case cases[] = {
      {"transcription", Job::kTranscribe, true, kErrJobRunning},
      {"import", Job::kImport, true, kErrJobRunning},
      {"brain request", Job::kBrain, true, {}},
      {"no model", Job::kNone, false, kErrNoModel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.installer->set_ready(true, c.model, false);
    // The guard keeps the job marked as running until the end of the iteration. For kNone it is
    // let go at once, so that a refusal can come only from the missing model.
    BusyGuard guard(rig.app->flags(), c.running);
    if (c.running == Job::kNone) guard.Release();
    base::Error err = rig.app->StartRecording(std::make_shared<FakeTarget>());
    if (c.want) {
      EXPECT_TRUE(err.Is(c.want)) << err.text();
      EXPECT_FALSE(rig.app->Recording());
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
      rig.app->CancelRecording();
    }
  }
}

// The dictaphone file holds exactly the 16-bit samples it was given.
TEST(SessionTest, DictaphoneFileHoldsItsInput) {
  Rig rig;
  auto field = std::make_shared<FakeTarget>();
  Blocks b = testing::TwoParagraphs(8000);
  // Blocks hold 1600 samples, so both changed values lie inside the first phrase, which fills
  // blocks 0 to 4. Dictate takes its argument by value, and b remains available for computing the
  // expected file.
  b[1][7] = 1.5f;  // clipped
  b[2][3] = -0.123456f;
  rig.Dictate(field, true, b);
  EXPECT_EQ(field->text(), "a150\r\n\r\na30");  // the fake hears the unclipped peak
  ASSERT_EQ(rig.Recordings().size(), 1u);
  const std::string bytes = rig.FirstRecording();
  std::vector<int16_t> want;
  for (auto& block : b) {
    // The value is clamped first, then scaled and cut towards zero by the cast: 1.5 becomes 32767,
    // 0.5 gives 16383.5 and so 16383, and -0.123456 gives -4045. A writer that rounded would store
    // 16384 for 0.5 and fail here.
    for (float v : block) want.push_back(static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767));
  }
  // 8000 + 40000 + 8000 + 16000 samples make 144044 bytes with the header. This has to be an
  // ASSERT, because the memcpy below relies on the length.
  ASSERT_EQ(bytes.size(), 44 + 2 * want.size());
  std::vector<int16_t> got(want.size());
  std::memcpy(got.data(), bytes.data() + 44, 2 * got.size());
  EXPECT_EQ(got, want);
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(asr::ReadWav(bytes, &samples, &rate).ok());
  EXPECT_EQ(rate, 16000);
}

// The header is rewritten while recording, so a file cut short by a crash
// still reads as WAV with what was captured.
TEST(SessionTest, DictaphoneHeaderKeepsUpWhileRecording) {
  Rig rig;
  ASSERT_TRUE(rig.app->StartRecording(std::make_shared<FakeTarget>(), {.dictaphone = true}).ok());
  Blocks b;
  // One block more than the flush interval, so that the header has been rewritten at least once by
  // the time the file is read.
  AddQuiet(&b, kHeaderFlushSamples + 1600);
  rig.mics.Play(b);
  rig.mics.WaitPlayed();
  const std::string bytes = rig.FirstRecording();
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(asr::ReadWav(bytes, &samples, &rate).ok());
  // A lower bound, not an equality: the recording is still running, and the header may lag behind
  // the samples captured since its last rewrite.
  EXPECT_GE(static_cast<int64_t>(samples.size()), kHeaderFlushSamples);
  rig.app->CancelRecording();
}

TEST(SessionTest, RecognitionErrorLosesOnlyThatPhrase) {
  Rig rig;
  rig.loader->speech().FailNext(base::Error::New("сбой сети"));
  auto field = std::make_shared<FakeTarget>();
  rig.app->UnloadRecognizer();
  std::shared_ptr<SpeechRecognizer> rec;
  // The load succeeds although a recognition during it fails, so a failed warm-up does not count
  // as a failed load.
  ASSERT_TRUE(rig.app->EnsureRecognizer(&rec).ok());  // the warm-up eats FailNext
  // Set again now that the model is loaded and warmed up, so the failure hits the first spoken
  // phrase and not the warm-up.
  rig.loader->speech().FailNext(base::Error::New("сбой сети"));
  rig.Dictate(field, false, Phrases({0.5f, 0.3f}, 16000));
  EXPECT_TRUE(rig.Said("Не распознал: сбой сети"));
  // There is no leading space: the lost phrase left nothing in the text for the second one to be
  // separated from.
  EXPECT_EQ(field->text(), "a30");
}

// A target whose selection cannot be read: the failure is shown, and the
// phrases go in as text instead of waiting for ever.
TEST(SessionTest, ASelectionThatThrowsLeavesThePhrasesAsText) {
  class Throws : public FakeTarget {
   public:
    std::string Selection() override { throw std::runtime_error("нет буфера обмена"); }
  };
  Rig rig;
  // The brain has to be on, because without it the words are plain text whatever is selected.
  rig.Configure([](Config& cfg) { cfg.brain_mode = BrainMode::kCloud; });
  auto target = std::make_shared<Throws>();
  rig.Dictate(target, false, Phrases({0.5f, 0.3f}, 16000));
  EXPECT_EQ(target->inserts(), (std::vector<std::string>{"a50", " a30"}));
  EXPECT_TRUE(rig.Said("Задача прервалась: нет буфера обмена"));
}

// How a recording ends, by what was said and where. What the brain does
// with a dictation handed to it is BrainFinishTest's.
TEST(SessionTest, FinishingTable) {
  const char* kCommand = "Купить хлеб, Слогарь, сделай списком";
  struct Case {
    const char* name;
    std::string said;  // the text of the one phrase; "" for silence
    bool dictaphone = false;
    CaptureSource source = CaptureSource::kMic;
    Mode mode = Mode::kDictation;
    BrainMode brain_mode = BrainMode::kCloud;
    bool auto_tidy = false;
    std::string target_name = "field";
    std::string status{};  // "Распознаю…" when the brain has the text
    Kind kind = KindInfo;
    std::vector<FakeBrain::Finish> finishes{};
    std::string text{};  // the target's text afterwards
  };
  // The rules the table pins down: a spoken command goes to the brain from the microphone, in
  // dictation and dictaphone alike, but is refused when system sound is captured, alone or with
  // the microphone, and when the brain is off. Auto-tidy applies to dictation only, so the
  // dictaphone case ends with its summary despite the flag, and it is passed over quietly when the
  // brain is off. In each command case the spoken words, command included, are in the target.
  const Case cases[] = {
      {.name = "silence", .said = "", .status = "Ничего не услышал", .kind = KindWarn},
      {.name = "dictaphone silence",
       .said = "",
       .dictaphone = true,
       .status = "Запись сохранена, речи в ней не услышал",
       .kind = KindWarn},
      {.name = "chat",
       .said = "привет всем",
       .mode = Mode::kChat,
       .target_name = "chat",
       .status = "Надиктовано: 2 сл. — «Отправить»",
       .kind = KindOK,
       .text = "привет всем"},
      {.name = "plain",
       .said = "привет всем",
       .status = "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу",
       .kind = KindOK,
       .text = "привет всем"},
      {.name = "command, brain on",
       .said = kCommand,
       .status = "Распознаю…",
       .finishes = {{kCommand, ""}},
       .text = kCommand},
      {.name = "command in the dictaphone's microphone",
       .said = kCommand,
       .dictaphone = true,
       .status = "Распознаю…",
       .finishes = {{kCommand, ""}},
       .text = kCommand},
      {.name = "command, brain off",
       .said = kCommand,
       .brain_mode = BrainMode::kOff,
       .status = "Команда «сделай списком» — мозг выключен, включите его в настройках",
       .kind = KindWarn,
       .text = kCommand},
      {.name = "command in system sound",
       .said = kCommand,
       .dictaphone = true,
       .source = CaptureSource::kSystem,
       .status = "Команды в записи звука системы не выполняются",
       .kind = KindWarn,
       .text = kCommand},
      {.name = "command in both",
       .said = kCommand,
       .dictaphone = true,
       .source = CaptureSource::kBoth,
       .status = "Команды в записи звука системы не выполняются",
       .kind = KindWarn,
       .text = kCommand},
      {.name = "dictaphone summary",
       .said = "привет всем",
       .dictaphone = true,
       .auto_tidy = true,
       .status = "Запись сохранена (2 с, 1 ч.), текст: 2 сл.",
       .kind = KindOK,
       .text = "привет всем"},
      {.name = "auto-tidy",
       .said = "привет всем",
       .auto_tidy = true,
       .status = "Распознаю…",
       .finishes = {{"привет всем", ""}},
       .text = "привет всем"},
      {.name = "auto-tidy, brain off",
       .said = "привет всем",
       .brain_mode = BrainMode::kOff,
       .auto_tidy = true,
       .status = "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу",
       .kind = KindOK,
       .text = "привет всем"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([&](Config& cfg) {
      cfg.mode = c.mode;
      cfg.brain_mode = c.brain_mode;
      cfg.auto_tidy = c.auto_tidy;
      cfg.capture_source = c.source;
    });
    // The sound is equally loud in every case; only the text given for it changes. An empty text
    // stands for a phrase in which the recogniser found no speech.
    rig.loader->speech().Map("a50", c.said);
    auto target = std::make_shared<FakeTarget>(c.target_name);
    Blocks b;
    // One second of sound and one of quiet make the "2 с" and the single part in the dictaphone's
    // summary.
    AddSound(&b, 16000, 0.5f);
    AddQuiet(&b, 16000);
    rig.Dictate(target, c.dictaphone, b);
    EXPECT_EQ(rig.LastStatus(), std::make_pair(c.status, c.kind));
    EXPECT_EQ(rig.brain.finishes(), c.finishes);
    EXPECT_EQ(target->text(), c.text);
  }
}

// Speaking over a selection with the brain on: the words stay out of the
// target and become a command over the selection at the end.
TEST(SessionTest, CommandOverSelection) {
  for (bool brain_on : {true, false}) {
    SCOPED_TRACE(brain_on ? "brain on" : "brain off");
    Rig rig;
    rig.Configure(
        [&](Config& cfg) { cfg.brain_mode = brain_on ? BrainMode::kCloud : BrainMode::kOff; });
    rig.loader->speech().Map("a50", "сделай короче");
    auto field = std::make_shared<FakeTarget>();
    // Set before the start, because the selection is read when the recording begins and not when
    // the command is finished.
    field->set_selection("длинный текст");
    ASSERT_TRUE(rig.app->StartRecording(field).ok());
    // FirstStatus waits for the message, since the wording depends on the selection and is
    // reported from a task that may run after StartRecording has returned.
    EXPECT_EQ(rig.FirstStatus(), brain_on ? "● Запись — скажите команду над выделенным"
                                          : "● Запись — говорите; «Стоп», когда закончите");
    rig.mics.Play(Phrases({0.5f}, 16000));
    rig.mics.WaitPlayed();
    rig.app->StopRecording();
    rig.Idle();
    if (brain_on) {
      EXPECT_TRUE(field->inserts().empty());
      EXPECT_EQ(rig.brain.finishes(),
                (std::vector<FakeBrain::Finish>{{"сделай короче", "длинный текст"}}));
    } else {
      // With the brain off the selection plays no part and the same words are typed as ordinary
      // text.
      EXPECT_EQ(field->text(), "сделай короче");
      EXPECT_TRUE(rig.brain.finishes().empty());
    }
  }
}

TEST(SessionTest, StartStatusNamesTheSource) {
  struct Case {
    CaptureSource source;
    std::string status;
  };
  const Case cases[] = {
      {CaptureSource::kMic, "● Диктофон пишет — говорите; пауза длиннее 2,5 с начнёт новый абзац"},
      {CaptureSource::kSystem,
       "● Диктофон пишет звук из колонок и наушников; пауза длиннее 2,5 с начнёт новый абзац"},
      {CaptureSource::kBoth,
       "● Диктофон пишет микрофон и звук из колонок; пауза длиннее 2,5 с начнёт новый абзац"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Word(c.source)));
    Rig rig;
    rig.Configure([&](Config& cfg) {
      cfg.capture_source = c.source;
      cfg.mic_device = "Микрофон 1";
    });
    ASSERT_TRUE(rig.app->StartRecording(std::make_shared<FakeTarget>(), {.dictaphone = true}).ok());
    // Read without waiting, unlike in the selection test: the dictaphone has to report its start
    // before StartRecording returns, and ahead of any message about loading the model.
    EXPECT_EQ(rig.Statuses().front().first, c.status);
    // The configured microphone is passed on for every source, system sound included.
    EXPECT_EQ(rig.mics.made().back(), std::make_pair(c.source, std::string("Микрофон 1")));
    rig.app->CancelRecording();
  }
}

TEST(ModelsTest, ConcurrentCallersShareOneLoad) {
  Rig rig;
  // Keeps the first load unfinished so that the other callers can arrive while it runs. A caller
  // that comes only after the release must get the loaded model, so the count of one holds either
  // way.
  rig.loader->HoldLoads();
  std::vector<std::shared_ptr<SpeechRecognizer>> got(4);
  std::vector<std::thread> callers;
  // The threads write through references into the vector, which is given its full size beforehand
  // and never grows.
  for (auto& g : got) {
    callers.emplace_back([&rig, &g] { ASSERT_TRUE(rig.app->EnsureRecognizer(&g).ok()); });
  }
  rig.loader->WaitLoadStarted();
  rig.loader->ReleaseLoads();
  for (auto& t : callers) t.join();
  EXPECT_EQ(rig.loader->loads(), 1);
  // The callers must share the very same object, not just equal ones.
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(rig.loader->folder(), DataLayout(rig.dir.path()).SpeechDir());
  EXPECT_EQ(rig.loader->threads(),
            rig.config.Snapshot().asr_threads);  // the default follows the CPUs
  EXPECT_TRUE(rig.Said(testing::kLoading));
  EXPECT_EQ(rig.Statuses().back(), std::make_pair(std::string(testing::kLoaded), KindOK));
}

// Unloading while a recognition runs drops only the App's reference: the
// running one finishes on its own, then the networks go.
TEST(ModelsTest, UnloadDuringRecognition) {
  Rig rig;
  rig.loader->speech().Hold("a50");
  std::vector<float> phrase(8000, 0.5f);
  std::string text;
  base::Error err;
  std::thread job([&] { err = rig.app->Recognize(phrase, &text); });
  rig.loader->speech().WaitBlocked(1);
  // A weak pointer watches the recogniser without keeping it alive, so expired() tells when the
  // last real owner has gone.
  std::weak_ptr<SpeechRecognizer> loaded = rig.loader->last();
  rig.app->UnloadRecognizer();
  // The App has given up its reference, but the recognition blocked in the other thread still
  // holds one.
  EXPECT_FALSE(loaded.expired());
  rig.loader->speech().Release("a50");
  // The join has to come before err and text are read, as the other thread writes them.
  job.join();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(text, "a50");
  // With the recognition over, nothing may keep the unloaded model in memory.
  EXPECT_TRUE(loaded.expired());
  ASSERT_TRUE(rig.app->Recognize(phrase, &text).ok());  // loads again
  EXPECT_EQ(rig.loader->loads(), 2);
}

TEST(ModelsTest, LoadFailures) {
  struct Case {
    const char* name;
    bool ready;
    base::Error runtime;
    base::Error model;
    std::string want;
  };
  const base::Error bad = base::Error::New("v3_e2e_rnnt.yaml: недопустимое значение model");
  // A runtime error gets the "onnxruntime: " prefix, whereas an error from the model itself is
  // passed on unchanged. The missing package is reported without either load error being set.
  const Case cases[] = {
      {"no package", false, {}, {}, "пакет распознавания не скачан"},
      {"runtime", true, base::Error::New("нет файла"), {}, "onnxruntime: нет файла"},
      {"model", true, {}, bad, bad.text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.installer->set_ready(true, c.ready, false);
    rig.loader->set_runtime_error(c.runtime);
    rig.loader->set_load_error(c.model);
    std::string text;
    // Recognize loads the model on demand, so a failure to load comes back as the error of the
    // recognition.
    EXPECT_EQ(rig.app->Recognize(std::vector<float>(800, 0.5f), &text).text(), c.want);
  }
}

TEST(ModelsTest, DiarModelFailures) {
  Rig rig;
  std::shared_ptr<diarize::Diarizer> d;
  rig.installer->set_ready(true, true, false);
  // A package that is not there has an error of its own; once it is marked as ready, the loader's
  // failure is what comes back, and the pointer stays null.
  EXPECT_TRUE(rig.app->LoadDiarModel(&d).Is(kErrNoDiarModel));
  rig.installer->set_ready(true, true, true);
  EXPECT_EQ(rig.app->LoadDiarModel(&d).text(), "разметка не загрузилась");
  EXPECT_EQ(d, nullptr);
}

TEST(ModelsTest, InstallTable) {
  struct Case {
    const char* name;
    bool diar;
    bool runtime_ready;
    bool legacy = false;
    base::Error runtime_fail{};
    base::Error package_fail{};
    bool busy = false;
    std::vector<std::string> installs{};
    std::string error{};  // "" for success
    std::vector<std::string> progress{};
    std::string status{};
  };
  // The runtime comes before the speech package, is skipped when it is ready, and its failure ends
  // the install before the package is tried. The closing " 0/0" with an empty label is sent after
  // failures and cancellation too, but not when the install is refused because of another job.
  // Runtime errors are prefixed and made friendly, package errors are returned as they are.
  const Case cases[] = {
      {.name = "speech, all missing",
       .diar = false,
       .runtime_ready = false,
       .installs = {"runtime", "speech"},
       .progress = {"Среда onnxruntime 50/100", "Пакет распознавания GigaAM 50/100", " 0/0"},
       .status = "Пакет распознавания готов"},
      {.name = "legacy runtime",
       .diar = false,
       .runtime_ready = false,
       .legacy = true,
       .installs = {"runtime", "speech"},
       .progress = {"Среда onnxruntime (для Windows 7/8) 50/100",
                    "Пакет распознавания GigaAM 50/100", " 0/0"},
       .status = "Пакет распознавания готов"},
      {.name = "runtime fails",
       .diar = false,
       .runtime_ready = false,
       .runtime_fail = base::Error::New("connection reset by peer"),
       .installs = {"runtime"},
       .error =
           "onnxruntime: " + win::Friendly(base::Error::New("connection reset by peer")).text(),
       .progress = {"Среда onnxruntime 50/100", " 0/0"}},
      {.name = "speech cancelled",
       .diar = false,
       .runtime_ready = true,
       .package_fail = base::kErrCancelled,
       .installs = {"speech"},
       .error = base::kErrCancelled.text(),
       .progress = {"Пакет распознавания GigaAM 50/100", " 0/0"}},
      {.name = "diarization",
       .diar = true,
       .runtime_ready = true,
       .installs = {"diar"},
       .progress = {"Пакет разметки говорящих 50/100", " 0/0"},
       .status = "Пакет разметки говорящих готов"},
      {.name = "diarization fails",
       .diar = true,
       .runtime_ready = true,
       .package_fail = base::Error::New("404"),
       .installs = {"diar"},
       .error = "404",
       .progress = {"Пакет разметки говорящих 50/100", " 0/0"}},
      {.name = "another job",
       .diar = false,
       .runtime_ready = false,
       .busy = true,
       .error = "подождите: идёт другое скачивание"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.installer->set_ready(c.runtime_ready, false, false);
    rig.installer->set_legacy(c.legacy);
    rig.installer->FailRuntime(c.runtime_fail);
    rig.installer->FailSpeech(c.package_fail);
    // The package error is given to both installs; which of them meets it depends on the case's
    // diar flag.
    rig.installer->FailDiar(c.package_fail);
    BusyGuard other(rig.app->flags(), Job::kBrain);
    // When the guard is kept, the brain's job alone is enough to refuse the install.
    if (!c.busy) other.Release();
    base::Error err = c.diar ? rig.app->InstallDiarModel() : rig.app->InstallModel();
    // A successful speech install leaves a model load running in the background, and the count of
    // loads below would be early without this wait.
    rig.Idle();
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(rig.installer->installs(), c.installs);
    EXPECT_EQ(rig.Progress(), c.progress);
    if (!c.status.empty()) {
      EXPECT_TRUE(rig.Said(c.status));
    }
    // The install must have given back its own busy flag, after a failure as well; only the other
    // job's flag may remain.
    EXPECT_EQ(rig.app->Busy(), c.busy);
    // A speech install that succeeded loads the model in the background.
    EXPECT_EQ(rig.loader->loads(), !c.diar && c.error.empty() ? 1 : 0);
  }
}

// A job's session takes the place of the last recording: its text goes to
// its own target, through the same recognition line.
TEST(JobsTest, BeginJobMakesTheCurrentSession) {
  Rig rig;
  auto old_field = std::make_shared<FakeTarget>();
  rig.Dictate(old_field, false, Phrases({0.5f}, 16000));
  auto field = std::make_shared<FakeTarget>();
  JobContext ctx = rig.app->BeginJob(field);
  std::string text;
  ASSERT_TRUE(ctx.recognize(std::vector<float>(800, 0.3f), &text).ok());
  // The first text of the new session has nothing before it and gets no separator. The true in the
  // next call asks for a new paragraph, which puts "\r\n\r\n" in front of its text.
  ctx.append(text, false);
  ctx.append("дальше", true);
  EXPECT_EQ(field->text(), "a30\r\n\r\nдальше");
  EXPECT_EQ(rig.app->SessionText(), "a30\r\n\r\nдальше");
  // The earlier recording's field keeps its text: what the job appends goes only to the target
  // given to BeginJob.
  EXPECT_EQ(old_field->text(), "a50");
  EXPECT_FALSE(ctx.diarizer);
}

}  // namespace
}  // namespace core
