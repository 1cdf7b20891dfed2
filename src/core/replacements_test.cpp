#include "core/replacements.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace core {
namespace {

using List = std::vector<Replacement>;

TEST(ReplacerTest, ExactTable) {
  struct Case {
    const char* name;
    List list;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"case", {{"питон", "Python"}}, "питон ПИТОН Питон", "Python Python Python"},
      {"capital", {{"ваще", "вообще"}}, "Ваще круто, ваще", "Вообще круто, вообще"},
      {"ё in the text", {{"еж", "ёжик"}}, "Ёж и ёж", "Ёжик и ёжик"},
      {"ё in the entry", {{"ёлка", "ель"}}, "елка", "ель"},
      {"multi-word", {{"точка ру", ".ru"}}, "сайт точка  ру", "сайт .ru"},
      {"longest first",
       {{"нью", "new"}, {"нью йорк", "Нью-Йорк"}},
       "нью йорк и нью",
       "Нью-Йорк и new"},
      {"swap once", {{"а", "б"}, {"б", "а"}}, "а б а", "б а б"},
      {"punctuation between words", {{"нью йорк", "Нью-Йорк"}}, "нью, йорк", "нью, йорк"},
      {"punctuation around", {{"кот", "пёс"}}, "«кот», котик, (кот)!", "«пёс», котик, (пёс)!"},
      {"inner hyphen", {{"что-то", "нечто"}, {"что", "X"}}, "что-то что - то", "нечто X - то"},
      {"no part of a word", {{"то", "X"}}, "что-то тот то", "что-то тот X"},
      {"empty to, middle", {{"короче", ""}}, "ну короче всё", "ну всё"},
      {"empty to, end", {{"короче", ""}}, "ну, короче", "ну,"},
      {"empty to, alone", {{"короче", ""}}, "Короче", ""},
      {"emoji to", {{"смайлик", "🙂"}}, "вот смайлик👍 и", "вот 🙂👍 и"},
      {"emoji is no word", {{"👍", "палец"}}, "👍 класс", "👍 класс"},
      {"digits", {{"2", "два"}}, "в 2 раза, v2", "в два раза, v2"},
      {"empty list", {}, "как есть", "как есть"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Replacer r(c.list);
    EXPECT_EQ(r.Apply(c.in, false), c.out);
    EXPECT_EQ(r.Apply(c.in, true), c.out) << "exact matches come before near ones";
  }
}

TEST(ReplacerTest, FuzzyTable) {
  struct Case {
    const char* name;
    List list;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"one edit at 6", {{"привет", "привет"}}, "превет всем", "привет всем"},
      {"a swap is one edit", {{"привет", "привет"}}, "Пирвет", "Привет"},
      {"one more letter", {{"привет", "привет"}}, "приветт", "привет"},
      {"one letter less at the start", {{"привет", "привет"}}, "ривет", "привет"},
      {"two at 12, at both ends",
       {{"параллельный", "параллельный"}},
       "араллельныйй",
       "параллельный"},
      {"none at 5", {{"пятак", "пятак"}}, "пятек", "пятек"},
      {"two at 12", {{"параллельный", "параллельный"}}, "поралельный", "параллельный"},
      {"not three at 12", {{"параллельный", "параллельный"}}, "поролельный", "поролельный"},
      {"exact first", {{"привет", "A"}, {"привес", "B"}}, "привес", "B"},
      {"tie: the earlier", {{"прибор", "1"}, {"прибой", "2"}}, "прибоо", "1"},
      {"least distance", {{"параллельный", "1"}, {"параллельные", "2"}}, "паралельные", "2"},
      {"words of the entry", {{"нью йорк", "Нью-Йорк"}}, "в нью йорг", "в Нью-Йорк"},
      {"not across punctuation", {{"нью йорк", "Нью-Йорк"}}, "нью. йорг", "нью. йорг"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Replacer r(c.list);
    EXPECT_EQ(r.Apply(c.in, true), c.out);
  }
  EXPECT_EQ(Replacer(List{{"привет", "привет"}}).Apply("превет", false), "превет") << "fuzzy off";
}

TEST(ReplacementsFileTest, ParseTable) {
  struct Case {
    const char* name;
    std::string file;
    List list;
    std::string err;
  };
  const std::string big(kMaxReplacementsFile + 1, '#');
  std::string many;
  for (size_t i = 0; i <= kMaxReplacements; ++i) many += "слово" + std::to_string(i) + "\n";
  const Case cases[] = {
      {"pairs and words",
       "что => на что\nSQL\n# заметка\n\n  ваще=>вообще  \nкороче =>\n",
       {{"что", "на что"}, {"SQL", "SQL"}, {"ваще", "вообще"}, {"короче", ""}},
       ""},
      {"BOM and CR LF", "\xEF\xBB\xBFа => б\r\nв\r\n", {{"а", "б"}, {"в", "в"}}, ""},
      {"the later line wins", "Ёж => 1\nеж => 2\n", {{"Ёж", "2"}}, ""},
      {"empty left", "а => б\n => в\n", {}, "строка 2 — слева пусто"},
      {"long left", "x\n" + std::string(101, 'a') + " => b", {}, "строка 2 слишком длинная"},
      {"long right", "a => " + std::string(501, 'b'), {}, "строка 1 слишком длинная"},
      {"not UTF-8", "а => \xFF\n", {}, "файл не в UTF-8"},
      {"too many", many, {}, "больше 2000 строк"},
      {"too big", big, {}, "файл больше 1 МБ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list = {{"было", "было"}};
    base::Error err = ParseReplacements(c.file, &list);
    EXPECT_EQ(err.text(), c.err);
    if (err) {
      EXPECT_EQ(list, (List{{"было", "было"}})) << "unchanged";
    } else {
      EXPECT_EQ(list, c.list);
    }
  }
}

TEST(ReplacementsFileTest, ImportMergesAllOrNothing) {
  List list = {{"ёж", "ёжик"}, {"кот", "пёс"}};
  ASSERT_TRUE(ImportReplacements("ЕЖ => еж\nновое => old\n", &list).ok());
  EXPECT_EQ(list, (List{{"ёж", "еж"}, {"кот", "пёс"}, {"новое", "old"}}));

  const List before = list;
  EXPECT_EQ(ImportReplacements("а => б\n=> x\n", &list).text(), "Замены: строка 2 — слева пусто");
  EXPECT_EQ(list, before);
  std::string full;
  for (size_t i = 0; i + 2 < kMaxReplacements; ++i) full += "w" + std::to_string(i) + "\n";
  EXPECT_EQ(ImportReplacements(full, &list).text(), "Замены: больше 2000 строк");
  EXPECT_EQ(list, before);
}

TEST(ReplacementsFileTest, CleanDropsEmptyRowsAndRefusesTwins) {
  List list = {{"  кот\n", " пёс "}, {"", "пусто"}, {"\t", ""}, {"ваще", ""}};
  ASSERT_TRUE(CleanReplacements(&list).ok());
  EXPECT_EQ(list, (List{{"кот", "пёс"}, {"ваще", ""}}));

  List twins = {{"Ёж", "1"}, {"еж", "2"}};
  EXPECT_EQ(CleanReplacements(&twins).text(), "Замена «еж» повторяется");
  EXPECT_EQ(twins.size(), 2u);
  for (const char* from : {"#тег", "а => б"}) {
    List bad = {{from, "x"}};
    EXPECT_FALSE(CleanReplacements(&bad).ok()) << from;
  }
}

// Random text from pieces that stress the parser and the matcher.
std::string RandomText(std::mt19937& rng, int pieces) {
  static const char* kPieces[] = {"а", "Б", "ё", "Ё", "z", "7", " ", "  ", "-", "'",  "’",
                                  ",", "«", "#", "=", ">", "😀", "é", "\t", "е", "кот"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (int i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

TEST(ReplacementsFileTest, ImportOfExportGivesTheListBack) {
  std::mt19937 rng(7);
  int checked = 0;
  for (int round = 0; round < 500; ++round) {
    List list;
    for (int i = 0; i < 6; ++i) list.push_back({RandomText(rng, 4), RandomText(rng, 3)});
    if (!CleanReplacements(&list).ok()) continue;
    List back;
    ASSERT_TRUE(ImportReplacements(FormatReplacements(list), &back).ok());
    EXPECT_EQ(back, list) << FormatReplacements(list);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(ReplacerTest, RandomPhrasesStayValidUtf8) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    List list;
    for (int i = 0; i < 5; ++i) list.push_back({RandomText(rng, 2), RandomText(rng, 2)});
    const Replacer r(list);
    const std::string phrase = RandomText(rng, 20);
    for (bool fuzzy : {false, true}) {
      const std::string out = r.Apply(phrase, fuzzy);
      EXPECT_TRUE(base::utf8::Valid(out)) << phrase;
    }
  }
}

}  // namespace
}  // namespace core
