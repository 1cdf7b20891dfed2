/*
 * Pins the text of config.json and the rules for reading it back: what Save writes byte for byte,
 * what LoadConfig rescues from damaged files and how it corrects values out of range. The
 * fixture's Load() writes a text as config.json and reads it for 4 processors, so expected records
 * start from DefaultConfig(4). Damage leaves the original text in config.json.bad, and the tests
 * look for that file to tell damage from input that is merely incomplete or unknown. The plain
 * tests at the end cover the helpers for threads, colours, captions, prompts and model lists.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace core {
namespace {

namespace fs = std::filesystem;

// The whole config.json of the defaults on a machine with 4 processors,
// written out by hand.
constexpr char kGoldenDefaults[] = R"({
 "mode": "dictation",
 "brain_mode": "off",
 "local_model": "",
 "backend": "cpu",
 "pc_base": "",
 "pc_key": "",
 "pc_model": "",
 "server_base": "",
 "server_key": "",
 "server_model": "",
 "cloud_service": "gemini",
 "cloud_base": "",
 "cloud_key": "",
 "cloud_model": "",
 "cloud_keys": "",
 "asr_threads": 2,
 "llm_threads": 2,
 "live_insert": true,
 "auto_tidy": false,
 "chips": [
  {
   "title": "Причесать",
   "command": "причеши текст: убери слова-паразиты (вот, значит, ну, типа, как бы, короче) и повторы, поправь пунктуацию и очевидные ошибки; смысл, порядок мыслей и лексику не меняй"
  },
  {
   "title": "Исправить ошибки",
   "command": "исправь только орфографию, пунктуацию и ошибки распознавания; слова, порядок и стиль не меняй"
  },
  {
   "title": "Сократить",
   "command": "сократи, сохранив суть"
  },
  {
   "title": "Собрать мысль",
   "command": "собери мысль: из сбивчивой речи сделай связный текст в том же порядке мыслей, ничего не добавляя от себя"
  },
  {
   "title": "Сгладить",
   "command": "сгладь тон: сделай мягче и вежливее, убери резкость; смысл не меняй"
  },
  {
   "title": "Деловой стиль",
   "command": "перепиши в деловом стиле: нейтрально, чётко, без разговорных слов; смысл не меняй"
  },
  {
   "title": "Перевести на английский",
   "command": "переведи на английский"
  }
 ],
 "prompt_dictation": "",
 "prompt_selection": "",
 "prompt_chat": "",
 "prompt_system": "",
 "diarize_enabled": false,
 "diar_fast": false,
 "debug_raw": false,
 "mic_device": "",
 "capture_source": "",
 "theme": "",
 "on_top": false,
 "high_contrast": false,
 "zoom": 0,
 "no_word_com": false,
 "word_review": false,
 "doc_context_cloud": false,
 "hotkey_mods": 2,
 "hotkey_vk": 32,
 "hotkey_hold": false,
 "tray": true,
 "start_hidden": false,
 "caption_opacity": 75,
 "caption_height": 120,
 "caption_font": 32,
 "caption_color": "#ffffff",
 "caption_idle": "Говорите…",
 "caption_bottom": false,
 "caption_hotkey_mods": 3,
 "caption_hotkey_vk": 80,
 "ort_base": "https://github.com",
 "model_base": "",
 "diar_base": "",
 "site_base": "",
 "hf_token": ""
})";

// Fields not set here keep their defaults, which lets the round trip check that empty ones are
// left out of the file.
ModelInfo Model(std::string id, bool free = false) {
  ModelInfo m;
  m.id = std::move(id);
  m.free = free;
  return m;
}

class ConfigFile : public ::testing::Test {
 protected:
  // Clears what an interrupted run may have left, so that a config.json.bad found later comes from
  // this test.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("slogar-config-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir() const { return dir_.string(); }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    // Binary mode keeps line breaks and invalid bytes as given on Windows too; the exact
    // comparisons depend on it, here and in Read().
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // Replaces config.json only. A config.json.bad from an earlier call in the same test is not
  // removed here, which matters to tests that call this in a loop.
  Config Load(const std::string& text) {
    Write("config.json", text);
    return LoadConfig(dir(), 4);
  }

  fs::path dir_;
};

TEST_F(ConfigFile, DefaultsAreWrittenAsTheGoldenFile) {
  ASSERT_TRUE(Save(DefaultConfig(4), dir()).ok());
  EXPECT_EQ(Read("config.json"), kGoldenDefaults);
#ifndef _WIN32  // Windows files carry no POSIX mode
  // The file can hold access keys, so only its owner may read or write it. The mask drops bits
  // beyond the ordinary permissions.
  EXPECT_EQ(fs::status(dir_ / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(LoadConfig(dir(), 4), DefaultConfig(4));
  EXPECT_FALSE(Exists("config.json.bad"));
}

TEST_F(ConfigFile, MissingFileGivesTheDefaults) {
  EXPECT_EQ(LoadConfig(dir(), 4), DefaultConfig(4));
  // A missing file is a normal first start, not damage, so no copy is put aside.
  EXPECT_FALSE(Exists("config.json.bad"));
}

TEST_F(ConfigFile, EveryMemberSurvivesARoundTrip) {
  Config cfg = DefaultConfig(4);
  cfg.mode = Mode::kChat;
  cfg.brain_mode = BrainMode::kCloud;
  cfg.local_model = "qwen3-4b";
  cfg.pc_key = "ключ ПК";
  cfg.cloud_keys = "gemini=AIza\nopenai=sk-1";
  // The values follow ModelInfo's member order; a reordered struct needs this line changed with
  // it.
  ModelInfo full{"gpt-x",  "GPT X", "умная", 128000,
                 16384,    "$1/M",  true,    {"картинки", "рассуждает"},
                 "OpenAI", true,    "лучшая"};
  cfg.RememberModels("openai", {full, Model("mini")});
  cfg.RememberModels("gemini", {Model("flash", true)});
  cfg.asr_threads = 7;
  cfg.diar_fast = true;
  cfg.live_insert = false;
  cfg.chips = {{"Кратко", "сократи"}};
  // The outer spaces must come back too: prompts are stored as typed, without trimming.
  cfg.prompt_selection = "  своя инструкция  ";
  cfg.zoom = 125;
  // One window with `max` set and one without, because the file writes that member only when it is
  // true.
  cfg.windows = {{"main", {10, -20, 800, 600, true}}, {"settings", {1, 2, 3, 4, false}}};
  cfg.prefs = {{"zeta", "1"}, {"alpha", "тёмная"}};
  cfg.hotkey_mods = 9;
  cfg.hotkey_hold = true;
  cfg.caption_idle = "Тишина";
  ASSERT_TRUE(Save(cfg, dir()).ok());

  EXPECT_EQ(LoadConfig(dir(), 4), cfg);
  std::string text = Read("config.json");
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\"")) << "maps are sorted";
  EXPECT_LT(text.find("\"gemini\""), text.find("\"openai\""));
  EXPECT_NE(text.find("\"h\": 600,\n   \"max\": true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"h\": 4\n"), std::string::npos) << "max is left out when false";
  // The leading spaces are part of the match: one space per nesting level, so the fields of a
  // model inside a service's list stand four deep.
  EXPECT_NE(text.find(R"({
    "id": "mini",
    "free": false,
    "recommended": false
   })"),
            std::string::npos)
      << "empty model fields are left out";
}

// Every word of every choice comes back byte for byte; an unknown word (or
// another spelling) keeps the default and the rest of the file.
TEST_F(ConfigFile, ChoiceWordsRoundTripAndUnknownOnesKeepTheDefault) {
  struct Case {
    const char* key;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"mode", {"dictation", "dictaphone", "chat"}},
      {"brain_mode", {"off", "cloud", "local", "server", "pc"}},
      {"capture_source", {"", "system", "both"}},
      {"backend", {"cpu", "cuda", "vulkan"}},
  };
  const std::string golden = kGoldenDefaults;
  for (const Case& c : cases) {
    // The opening quote in the search text keeps "mode" from matching inside "brain_mode". The
    // closing part ends with the value's own quote, so `at` is the first character of the value.
    const std::string key = std::string("\"") + c.key + "\": \"";
    const size_t at = golden.find(key) + key.size();
    // For capture_source the default is empty, so `end` equals `at` and the word is inserted; for
    // mode the nine letters of "dictation" are replaced.
    const size_t end = golden.find('"', at);
    for (const std::string& word : c.words) {
      SCOPED_TRACE(std::string(c.key) + "=" + word);
      const std::string text = golden.substr(0, at) + word + golden.substr(end);
      Config cfg = Load(text);
      ASSERT_TRUE(Save(cfg, dir()).ok());
      // Comparing the whole file also shows that the changed word disturbed no other member.
      EXPECT_EQ(Read("config.json"), text);
      EXPECT_FALSE(Exists("config.json.bad"));
    }
    // The last two differ from real words only by a capital letter and a leading space, so
    // matching must neither fold case nor trim.
    for (const char* word : {"nosuch", "Chat", " cloud"}) {
      SCOPED_TRACE(std::string(c.key) + "=" + word);
      EXPECT_EQ(Load(golden.substr(0, at) + word + golden.substr(end)), DefaultConfig(4));
      // An unknown word has the right JSON type and does not count as damage, unlike a number or a
      // list in its place.
      EXPECT_FALSE(Exists("config.json.bad"));
    }
  }
}

TEST_F(ConfigFile, MembersTheFileLeavesOutKeepTheirDefaults) {
  // An unknown member is skipped whatever its type, and neither it nor the absent members make the
  // file count as damaged.
  Config cfg = Load(R"({"theme": "dark", "caption_font": 40, "unknown_key": [1, 2]})");
  Config expected = DefaultConfig(4);
  expected.theme = "dark";
  expected.caption_font = 40;
  EXPECT_EQ(cfg, expected);
  EXPECT_FALSE(Exists("config.json.bad"));
}

TEST_F(ConfigFile, ABadMemberCostsOnlyItself) {
  // Mixes wrong types, bad entries inside lists and maps, an oversized number and a repeated
  // member with good values before, between and after them.
  const std::string text = R"({
 "mode": "chat",
 "zoom": "big",
 "tray": 1,
 "asr_threads": 2.5,
 "theme": "dark",
 "chips": [{"title": 1}, {"title": "Кратко", "command": "сократи"}, "x"],
 "prefs": {"a": "x", "b": 2},
 "windows": {"main": {"x": 5, "w": "wide"}, "tray": {"x": 1, "y": 2, "w": 3, "h": 4}},
 "mic_device": null,
 "hotkey_vk": 18446744073709551615,
 "caption_font": 50,
 "caption_font": 60,
 "caption_idle": "Тихо"
})";
  Config cfg = Load(text);
  EXPECT_EQ(cfg.mode, Mode::kChat);
  EXPECT_EQ(cfg.zoom, 0);
  // The number 1 is not taken for a boolean, so the default `true` stands.
  EXPECT_TRUE(cfg.tray);
  EXPECT_EQ(cfg.asr_threads, 2);
  EXPECT_EQ(cfg.theme, "dark");
  // In a list only the bad entries go: the one with a numeric title and the bare "x" are dropped,
  // and the good one between them stays.
  EXPECT_EQ(cfg.chips, (std::vector<Chip>{{"Кратко", "сократи"}}));
  EXPECT_EQ(cfg.prefs, (std::map<std::string, std::string>{{"a", "x"}}));
  // A window is kept or dropped whole: the text in `w` costs "main" its valid `x` as well, while
  // "tray" survives.
  EXPECT_EQ(cfg.windows, (std::map<std::string, WinPlace>{{"tray", {1, 2, 3, 4, false}}}));
  EXPECT_EQ(cfg.mic_device, "");
  EXPECT_EQ(cfg.hotkey_vk, 32) << "too large for 64-bit signed";
  EXPECT_EQ(cfg.caption_font, 60) << "the last mention wins";
  EXPECT_EQ(cfg.caption_idle, "Тихо");
  EXPECT_EQ(Read("config.json.bad"), text) << "the original is kept beside";
}

TEST_F(ConfigFile, ATruncatedFileKeepsWhatCameBeforeTheCut) {
  Config full = DefaultConfig(4);
  full.mode = Mode::kDictaphone;
  full.prefs = {{"editor", "wide"}};
  full.caption_font = 50;
  std::string text = EncodeConfig(full);
  // The cut falls five characters into the quoted name, after `"hotk`, so the text ends inside a
  // member name with the object still open.
  std::string cut = text.substr(0, text.find("\"hotkey_mods\"") + 5);
  Config cfg = Load(cut);
  EXPECT_EQ(cfg.mode, Mode::kDictaphone);
  EXPECT_EQ(cfg.prefs, full.prefs);
  // The file lists the caption members after the hotkeys, so the saved 50 was lost with the tail;
  // mode and prefs come earlier and are kept.
  EXPECT_EQ(cfg.caption_font, 32) << "after the cut: the default";
  EXPECT_EQ(Read("config.json.bad"), cut);
}

TEST_F(ConfigFile, TextThatIsNoObjectGivesTheDefaults) {
  for (const char* text : {"", "[1, 2]", "\"mode\"", "{\"mode\": \"chat\",,}"}) {
    SCOPED_TRACE(text);
    Config cfg = Load(text);
    // Only the last text starts an object. Its mode is complete before the stray comma and is
    // kept; the other texts have no members to rescue.
    if (std::string_view(text).starts_with("{")) {
      EXPECT_EQ(cfg.mode, Mode::kChat);
    } else {
      EXPECT_EQ(cfg, DefaultConfig(4));
    }
    EXPECT_EQ(Read("config.json.bad"), text);
  }
}

TEST_F(ConfigFile, InvalidUtf8BecomesReplacementCharacters) {
  Config cfg = Load("{\"mic_device\": \"Mic \xff\xfe\", \"theme\": \"dark\"}");
  // The bytes FF and FE cannot occur in UTF-8. Each becomes its own U+FFFD, written EF BF BD, so
  // two bad bytes give two replacement characters.
  EXPECT_EQ(cfg.mic_device, "Mic \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(cfg.theme, "dark") << "the members after the bad bytes survive";

  // The repair works on saving too: a bad byte set in memory must not reach the file, or the JSON
  // would not be valid UTF-8.
  cfg.caption_idle = "Тише\xc0";
  ASSERT_TRUE(Save(cfg, dir()).ok());
  EXPECT_NE(Read("config.json").find("\"caption_idle\": \"Тише\xEF\xBF\xBD\""), std::string::npos);
}

TEST_F(ConfigFile, SaveReportsAFolderItCannotMake) {
  // A regular file in the middle of the path makes it impossible to create "sub" below it.
  Write("file", "x");
  EXPECT_FALSE(Save(DefaultConfig(4), (dir_ / "file" / "sub").string()).ok());
}

TEST_F(ConfigFile, LoadFixesUpOutOfRangeValues) {
  struct Case {
    const char* json;
    std::function<void(Config*)> expect;  // applied to the defaults
  } cases[] = {
      {R"({"hotkey_mods": 4, "hotkey_vk": 0})",
       [](Config* c) {
         // Without a key code the modifiers mean nothing, so the pair goes back to the default
         // together and the 4 is not kept.
         c->hotkey_mods = 2;
         c->hotkey_vk = 32;
       }},
      {R"({"hotkey_mods": 0, "hotkey_vk": 65})",
       [](Config* c) {
         // The main hotkey may have no modifiers as long as it has a key. The caption hotkey is
         // stricter: in the next row 0 modifiers bring its defaults back.
         c->hotkey_mods = 0;
         c->hotkey_vk = 65;
       }},
      {R"({"caption_hotkey_mods": 0})", [](Config*) {}},
      {R"({"caption_hotkey_mods": 1, "caption_hotkey_vk": 0})", [](Config*) {}},
      {R"({"caption_hotkey_mods": 4, "caption_hotkey_vk": 70})",
       [](Config* c) {
         c->caption_hotkey_mods = 4;
         c->caption_hotkey_vk = 70;
       }},
      {R"({"caption_opacity": 5})", [](Config* c) { c->caption_opacity = 10; }},
      {R"({"caption_opacity": 0})", [](Config* c) { c->caption_opacity = 75; }},
      {R"({"caption_opacity": 150})", [](Config* c) { c->caption_opacity = 100; }},
      {R"({"caption_height": 39, "caption_font": 121})",
       [](Config* c) {
         // One step outside the range moves to the nearest bound: height 39 becomes 40 and font
         // 121 becomes 120.
         c->caption_height = 40;
         c->caption_font = 120;
       }},
      {R"({"caption_height": 0, "caption_font": -3})",
       [](Config* c) {
         // Zero counts as unset and gives the default, so height 0 becomes 120. Other values out
         // of range are clamped, so font -3 becomes 10, while font 0 in the next row goes back to
         // 32.
         c->caption_height = 120;
         c->caption_font = 10;
       }},
      {R"({"caption_height": 601, "caption_font": 0})", [](Config* c) { c->caption_height = 600; }},
      {R"({"caption_color": "  #AB12eF \t"})", [](Config* c) { c->caption_color = "#ab12ef"; }},
      {R"({"caption_color": "white"})", [](Config*) {}},
      {R"({"caption_color": "#fff"})", [](Config*) {}},
      {R"({"caption_color": "#ggg000"})", [](Config*) {}},
      {R"({"chips": []})", [](Config*) {}},
      {R"({"asr_threads": 0, "llm_threads": -4})", [](Config*) {}},
  };
  // A row whose function does nothing expects the plain defaults: an empty chip list, thread
  // counts of 0 and -4, and colours that are not # with six hex digits all fall back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Config expected = DefaultConfig(4);
    c.expect(&expected);
    EXPECT_EQ(Load(c.json), expected);
  }
}

TEST(Config, ThreadsAreHalfTheProcessorsFromTwoToEight) {
  // Half is rounded down and then held between 2 and 8: 7 processors give 3, 32 would give 16 and
  // stop at 8, and 0 still gives 2.
  for (auto [processors, threads] :
       {std::pair{0, 2}, {1, 2}, {2, 2}, {6, 3}, {7, 3}, {16, 8}, {32, 8}}) {
    SCOPED_TRACE(processors);
    EXPECT_EQ(DefaultThreads(processors), threads);
    Config cfg = DefaultConfig(processors);
    EXPECT_EQ(cfg.asr_threads, threads);
    EXPECT_EQ(cfg.llm_threads, threads);
  }
}

TEST(Config, ClampCaptionLeavesTheHotkeysAlone) {
  Config cfg;
  // LoadConfig would replace a caption hotkey without a key. ClampCaption corrects only the
  // caption's look, so the zero has to survive the call.
  cfg.caption_hotkey_vk = 0;
  cfg.caption_opacity = 101;
  cfg.caption_color = "#ABCDEF";
  cfg.ClampCaption();
  EXPECT_EQ(cfg.caption_hotkey_vk, 0);
  EXPECT_EQ(cfg.caption_opacity, 100);
  EXPECT_EQ(cfg.caption_color, "#abcdef");
}

TEST(Config, NormColor) {
  // A valid colour is # and exactly six hex digits once outer white space is trimmed, the no-break
  // space included; the result is in lower case.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"#A0b1C2", "#a0b1c2"},  {" #ffffff ", "#ffffff"},       {"#12345", "#000000"},
      {"#1234567", "#000000"}, {"123456", "#000000"},          {"#12345g", "#000000"},
      {"", "#000000"},         {"\u00a0#abcdef\n", "#abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The second argument is the fallback, so rows that want "#000000" show a rejected input.
    EXPECT_EQ(NormColor(c.in, "#000000"), c.out);
  }
}

TEST(Config, CaptionTailStartsAtAWord) {
  // The limit counts characters, not bytes, after the outer white space is trimmed. A text that
  // fits, or a limit of zero or less, gives the whole trimmed text. Otherwise the tail loses
  // everything up to its first break and gets an ellipsis, which is not counted in the limit.
  struct {
    const char* text;
    int64_t n;
    const char* tail;
  } cases[] = {
      // The last nine characters, "ода утром", begin inside the third word.
      {"Сегодня хорошая погода утром", 9, "…утром"},
      // A tail that begins with the break keeps the whole word after it...
      {"  Сегодня хорошая погода утром  ", 13, "…погода утром"},
      // ...one that begins exactly at a word still drops that word.
      {"Сегодня хорошая погода утром", 12, "…утром"},
      {"  короткий текст ", 40, "короткий текст"},
      {"короткий текст", 14, "короткий текст"},
      {"раз два", 0, "раз два"},
      {"раз два", -1, "раз два"},
      {"длинноесловобезпробелов", 5, "…белов"},
      {"один\tдва три", 8, "…два три"},
      {"строка\nвторая", 7, "…вторая"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without a break the cut stays inside the word: the last five letters of the long word give
    // "…белов". Tabs and line breaks count as breaks: the last eight characters of "один\tдва три"
    // start with the tab, so "два три" remains whole.
    EXPECT_EQ(CaptionTail(c.text, c.n), c.tail);
  }
}

TEST(Config, PromptsFallBackToTheBuiltInOnes) {
  Config cfg;
  // The flag chooses the prompt: false for dictation, true for a selection. With empty members
  // both come from the built-in texts.
  EXPECT_EQ(cfg.Prompt(false), kBuiltinDictationPrompt);
  EXPECT_EQ(cfg.Prompt(true), kBuiltinSelectionPrompt);
  EXPECT_EQ(cfg.ChatPromptText(), kBuiltinChatPrompt);
  EXPECT_TRUE(std::string(kBuiltinChatPrompt).starts_with("Ты — помощник в программе «Слогарь»."));

  cfg.prompt_selection = "  выдели главное \n";
  cfg.prompt_chat = "отвечай стихами";
  EXPECT_EQ(cfg.Prompt(true), "  выдели главное \n") << "returned exactly, untrimmed";
  // Each prompt falls back by itself: setting the selection and chat texts leaves dictation on the
  // built-in one.
  EXPECT_EQ(cfg.Prompt(false), kBuiltinDictationPrompt);
  EXPECT_EQ(cfg.ChatPromptText(), "отвечай стихами");
}

TEST(Config, RememberModelsIgnoresEmptyInput) {
  Config cfg;
  // Neither call may leave a trace, so an empty model list must not create an empty entry for
  // "groq".
  cfg.RememberModels("", {Model("a")});
  cfg.RememberModels("groq", {});
  EXPECT_TRUE(cfg.cloud_lists.empty());
  cfg.RememberModels("groq", {Model("a")});
  // A second list for the same service replaces the first and is not added to it, so only "b"
  // remains.
  cfg.RememberModels("groq", {Model("b")});
  EXPECT_EQ(cfg.cloud_lists,
            (std::map<std::string, std::vector<ModelInfo>>{{"groq", {Model("b")}}}));
}

TEST(Config, ModelInfoReadsWhatItCan) {
  ModelInfo m = ModelInfoFromJson(base::Json::parse(
      R"({"id": "m", "context": "8192", "maxOut": 100, "tags": ["бета", 3], "free": true})"));
  EXPECT_EQ(m.id, "m");
  // A number written as text is not converted, so "8192" leaves the default of 0, while the member
  // maxOut with a real number is read.
  EXPECT_EQ(m.context, 0);
  EXPECT_EQ(m.max_out, 100);
  // The number 3 is dropped from the tags without costing the valid text beside it.
  EXPECT_EQ(m.tags, std::vector<std::string>{"бета"});
  EXPECT_TRUE(m.free);
}

}  // namespace
}  // namespace core
