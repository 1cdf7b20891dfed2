// Voice commands and «Замены» in a dictation on fakes: real chunker and
// queue, fake capture, recogniser, target and brain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app_testing.h"
#include "core/replacements_file.h"

namespace core {
namespace {

using testing::Blocks;
using testing::Phrases;
using testing::Rig;
using Strings = std::vector<std::string>;

// Makes the fake recogniser hear `said` phrase by phrase and returns the
// audio: phrase i at peak 0.9 − 0.1 i, each followed by a second of quiet.
Blocks Say(Rig& rig, const Strings& said) {
  // Each phrase's peak is the link between sound and words: the same float keys the recogniser's
  // map and sets the level of the audio. Two phrases with the same words still get separate peaks,
  // so «удали последнее» can be said three times in one case.
  std::vector<float> amps;
  for (size_t i = 0; i < said.size(); ++i) {
    // Three phrases give 0.9, 0.8 and 0.7. The tenth would fall to about zero and be as quiet as
    // the gaps, so keep a list under ten.
    const float amp = 0.9f - 0.1f * static_cast<float>(i);
    rig.loader->speech().Map(FakeText(std::vector<float>{amp}), said[i]);
    amps.push_back(amp);
  }
  return Phrases(amps, 16000);
}

// Call it before the dictation starts; voiceCommand returns false at once for a session whose
// commands() is off, and the phrase goes in as plain words.
void Commands(Rig& rig, bool on) {
  rig.Configure([&](Config& cfg) { cfg.voice_commands = on; });
}

// A break changes how the next phrase is joined: after "А" alone the next one goes in as " Б",
// after "\r\n" as "Б" with no space. The command is matched without regard to the capital and the
// full stop, but only as a whole phrase.
TEST(VoiceCommandTest, BreaksGoInAtOnceAndTheNextPhraseStartsTheLine) {
  struct Case {
    const char* name;
    bool on;
    Strings said;
    Strings inserts;
  };
  const Case cases[] = {
      {"new line", true, {"А", "Новая строка.", "Б"}, {"А", "\r\n", "Б"}},
      {"new paragraph", true, {"А", "новый абзац", "Б"}, {"А", "\r\n\r\n", "Б"}},
      {"break first", true, {"новая строка", "А"}, {"\r\n", "А"}},
      {"off: words", false, {"А", "Новая строка.", "Б"}, {"А", " Новая строка.", " Б"}},
      {"not the whole phrase", true, {"А", "новая строка и всё"}, {"А", " новая строка и всё"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Commands(rig, c.on);
    auto field = std::make_shared<FakeTarget>();
    rig.Dictate(field, false, Say(rig, c.said));
    EXPECT_EQ(field->inserts(), c.inserts);
    // The session's own text must be the exact sum of the pieces put into the field, or a later
    // delete would look for text that is not there.
    std::string all;
    for (const std::string& piece : c.inserts) all += piece;
    EXPECT_EQ(rig.app->SessionText(), all);
    // A break is appended as an insert of its own; text already in the field is not rewritten for
    // it.
    EXPECT_TRUE(field->replaces().empty());
  }
}

// Each delete takes back one step, be it a phrase or a break, by replacing the whole dictated text
// with a shorter one. "А Б" becomes "А", so the joining space goes with its phrase, and then "А"
// becomes "". After a break is deleted the next phrase gets its space again: "А Б".
TEST(VoiceCommandTest, DeleteLastTakesPhrasesAndBreaksBack) {
  struct Case {
    const char* name;
    Strings said;
    bool refuse = false;
    // Pairs of the whole text before and after. A refused attempt is listed too.
    std::vector<std::pair<std::string, std::string>> replaces;
    std::string text;
    // Empty means that no status is checked in this case, and then kind is not looked at either.
    std::string status;  // said on the way
    Kind kind = KindInfo;
  };
  const Case cases[] = {
      {"twice, then nothing",
       {"А", "Б", "удали последнее", "Удали последнее!", "удали последнее"},
       false,
       {{"А Б", "А"}, {"А", ""}},
       "",
       "Удалять нечего"},
      {"a break, then a phrase after it",
       {"А", "новая строка", "удали последнее", "Б"},
       false,
       {{"А\r\n", "А"}},
       "А Б",
       ""},
      {"the phrase after a break",
       {"А", "новая строка", "Б", "удали последнее", "В"},
       false,
       {{"А\r\nБ", "А\r\n"}},
       "А\r\nВ",
       ""},
      {"refused",
       {"А", "удали последнее"},
       true,
       {{"А", ""}},
       "А",
       "Не удалось удалить последнюю фразу в этом окне",
       KindWarn},
      {"nothing dictated", {"удали последнее"}, false, {}, "", "Удалять нечего"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Commands(rig, true);
    auto field = std::make_shared<FakeTarget>();
    field->refuse_replace(c.refuse);
    rig.Dictate(field, false, Say(rig, c.said));
    EXPECT_EQ(field->replaces(), c.replaces);
    EXPECT_EQ(field->text(), c.text);
    // Field and session must agree in every case. On a refusal both still hold "А", since the
    // session may not forget a phrase that is still on the screen.
    EXPECT_EQ(rig.app->SessionText(), c.text);
    // The status comes up in the middle of the dictation and later ones follow it, so the whole
    // list is searched, not just the last entry.
    if (!c.status.empty()) {
      EXPECT_TRUE(rig.Said(c.status));
      bool kind_seen = false;
      // Text and kind have to match on the same entry, so the right words shown with the wrong
      // kind do not pass.
      for (auto& [text, kind] : rig.Statuses())
        kind_seen = kind_seen || (text == c.status && kind == c.kind);
      EXPECT_TRUE(kind_seen);
    }
  }
}

// «Отправь» sends, ends the recording by itself and keeps the brain out;
// what is said after it is dropped.
TEST(VoiceCommandTest, SendSubmitsAndStops) {
  Rig rig;
  Commands(rig, true);
  // Brain and tidying are both on, so the empty list of finishes below shows that sending kept the
  // brain out, not that it was switched off.
  rig.Configure([](Config& cfg) {
    cfg.brain_mode = BrainMode::kCloud;
    cfg.auto_tidy = true;
  });
  auto chat = std::make_shared<FakeTarget>("chat");
  chat->can_submit(true);
  // Started by hand because the test itself never stops the recording: the command has to do it.
  ASSERT_TRUE(rig.app->StartRecording(chat).ok());
  rig.mics.Play(Say(rig, {"Привет всем", "отправь", "потом"}));
  // Let all the audio go in first, «потом» included, and then let the work settle; checking
  // earlier could miss a late insert.
  rig.mics.WaitPlayed();
  rig.Idle();
  EXPECT_FALSE(rig.app->Recording());
  EXPECT_EQ(chat->submits(), Strings{"Привет всем"});
  EXPECT_EQ(chat->inserts(), Strings{"Привет всем"});
  EXPECT_TRUE(rig.brain.finishes().empty());
  // Two words are «Привет всем»; the command and the dropped «потом» are not counted.
  EXPECT_EQ(rig.LastStatus(), std::make_pair(std::string("Отправлено (2 сл.)"), KindOK));
}

// A failed Submit leaves the recording running, yet the phrase still counts as a command, so
// «отправь» itself is not typed. The fake notes the attempt with the text at that moment, "А".
TEST(VoiceCommandTest, SendWithoutASendButtonWarnsAndGoesOn) {
  Rig rig;
  Commands(rig, true);
  auto field = std::make_shared<FakeTarget>();
  rig.Dictate(field, false, Say(rig, {"А", "отправь", "Б"}));
  EXPECT_EQ(field->submits(), Strings{"А"});
  EXPECT_EQ(field->inserts(), (Strings{"А", " Б"}));
  EXPECT_TRUE(rig.Said("«Отправь» работает в чате и в окнах других программ"));
  EXPECT_EQ(rig.LastStatus().first,
            "Готово — текст вставлен (2 сл.), можно править или отдать Мозгу");
}

// Commands act only in dictation from the microphone with nothing selected.
TEST(VoiceCommandTest, PlainTextElsewhere) {
  struct Case {
    const char* name;
    bool dictaphone;
    CaptureSource source;
    std::string selection;
  };
  const Case cases[] = {
      {"dictaphone", true, CaptureSource::kMic, ""},
      {"system sound", true, CaptureSource::kSystem, ""},
      {"over a selection", false, CaptureSource::kMic, "выделено"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Commands(rig, true);
    rig.Configure([&](Config& cfg) {
      cfg.capture_source = c.source;
      cfg.brain_mode = BrainMode::kCloud;
    });
    auto field = std::make_shared<FakeTarget>();
    // Submit would work here, so an empty list of submits means the command was not tried.
    field->can_submit(true);
    field->set_selection(c.selection);
    rig.Dictate(field, c.dictaphone, Say(rig, {"А", "новая строка", "отправь"}));
    EXPECT_TRUE(field->submits().empty());
    if (c.selection.empty()) {
      EXPECT_EQ(field->text(), "А новая строка отправь");
    } else {
      // Over a selection nothing is typed: all three phrases go to the brain as one instruction,
      // along with the selected text.
      EXPECT_TRUE(field->inserts().empty());
      EXPECT_EQ(rig.brain.finishes(),
                (std::vector<FakeBrain::Finish>{{"А новая строка отправь", "выделено"}}));
    }
  }
}

// The command check sees the words as heard. «новая строка» also has a replacement, "X", and if
// replacements ran first "X" would be typed instead of the break.
TEST(ReplacementsInDictationTest, EachPhraseAfterTheCommandCheck) {
  struct Case {
    const char* name;
    bool replace_on;
    bool fuzzy;
    Strings inserts;
  };
  const Case cases[] = {
      {"off", false, false, {"эскуэль", " новая строка", " ваще", " превет"}},
      {"exact", true, false, {"SQL", "\r\n", "вообще", " превет"}},
      {"fuzzy", true, true, {"SQL", "\r\n", "вообще", " привет"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([&](Config& cfg) {
      cfg.replace_on = c.replace_on;
      cfg.replace_fuzzy = c.fuzzy;
      // Commands follow the replacements switch, so the "off" row shows all four phrases
      // untouched.
      cfg.voice_commands = c.replace_on;
    });
    // The last pair maps a word to itself: it changes nothing on an exact match but gives the
    // fuzzy search a target, one letter away from «превет».
    ASSERT_TRUE(rig.app
                    ->SetReplacements({{"эскуэль", "SQL"},
                                       {"новая строка", "X"},
                                       {"ваще", "вообще"},
                                       {"привет", "привет"}})
                    .ok());
    auto field = std::make_shared<FakeTarget>();
    rig.Dictate(field, false, Say(rig, {"эскуэль", "новая строка", "ваще", "превет"}));
    EXPECT_EQ(field->inserts(), c.inserts);
  }
}

// A good file becomes the current list and is saved to disk; a bad one is refused whole and the
// earlier list stays.
TEST(ReplacementsInDictationTest, ImportSavesAndTranscriptionsUseThem) {
  Rig rig;
  rig.Configure([](Config& cfg) { cfg.replace_on = true; });
  const std::string file = rig.dir.Join("мои замены.txt");
  // The byte order mark and the CRLF must not end up in the pair: the key has to come out as plain
  // "a70".
  ASSERT_TRUE(win::WriteFileAtomic(file,
                                   "\xEF\xBB\xBF"
                                   "a70 => семь\r\n",
                                   0644)
                  .ok());
  ASSERT_EQ(rig.app->ImportReplacements(file).text(), "");
  EXPECT_EQ(rig.app->Replacements(), (std::vector<Replacement>{{"a70", "семь"}}));
  std::vector<Replacement> saved;
  // Read back from the folder, to show that the import was saved and not just held in memory.
  ASSERT_TRUE(LoadReplacements(rig.dir.path(), &saved).ok());
  EXPECT_EQ(saved, rig.app->Replacements());

  ASSERT_TRUE(win::WriteFileAtomic(file, "x\n=> y\n", 0644).ok());
  EXPECT_EQ(rig.app->ImportReplacements(file).text(), "Замены: строка 2 — слева пусто");
  EXPECT_EQ(rig.app->Replacements(), saved);

  // A job's context carries them.
  JobContext ctx = rig.app->BeginJob(std::make_shared<FakeTarget>());
  ASSERT_TRUE(ctx.replace);
  // "a60" is one digit away from the key and must stay as it is.
  EXPECT_EQ(ctx.replace("a70 a60"), "семь a60");
}

}  // namespace
}  // namespace core
