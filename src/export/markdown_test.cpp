/*
 * Checks how Markdown text becomes blocks and runs, and how plain text with a title becomes a
 * Markdown file. Two tests turn the result of parseBlocks into JSON with BlocksJson and compare it
 * with expected JSON, one from a case table on disk and one from rows written here. The others
 * hold halfPoints, isPlainLine and Md to literal tables, or feed the parser huge and random input.
 * One test switches the process-wide C locale and puts it back.
 */
#include "export/markdown.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/path.h"
#include "export/export.h"
#include "export/markdown_testing.h"

namespace exporter {
namespace {

// Gives an empty array when the text does not parse. The caller's row count check then fails,
// where a loop over no rows would pass.
base::Json CaseTable() {
  std::ifstream in(base::PathFromUtf8(SLOGAR_SOURCE_DIR "/tests/dialect/cases.json"),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<base::Json> rows = base::Parse(text.str());
  return rows ? *rows : base::Json::array();
}

// Rows whose plain text the editor shows otherwise than the document reads
// them, and why.
const std::set<std::string> kPlainDiffers = {
    "number zero",  // the editor shows "0.", the document numbers from 1
};

TEST(CaseTable, EveryRowParsesToItsBlocks) {
  const base::Json rows = CaseTable();
  ASSERT_GT(rows.size(), 50u);
  for (const base::Json& row : rows) {
    const std::string name = row.value("name", "");
    SCOPED_TRACE(name);
    ASSERT_TRUE(row.contains("blocks")) << "the row has no blocks";
    const std::string md = row["md"].get<std::string>();
    const std::vector<Block> blocks = parseBlocks(md);
    EXPECT_EQ(BlocksJson(blocks), row["blocks"]) << base::Dump(BlocksJson(blocks));
    // Text the editor writes back unchanged shows as the editor shows it.
    if (md == row["canonical"] && !kPlainDiffers.count(name)) {
      EXPECT_EQ(plainOf(blocks), row["plain"].get<std::string>());
    }
  }
}

// Forms the case table leaves out, each with its blocks in the table's JSON.
TEST(ParseBlocks, Forms) {
  // A run carries a font and a size as soon as a span sets either. In the nested spans "a" has
  // font A and size 0, "b" keeps the font and adds 10pt as 20 half-points, and "c" is back at 0. A
  // list number of 11 digits counts as text, so its line becomes a paragraph.
  const struct {
    const char* md;
    const char* blocks;
  } kCases[] = {
      {"#", R"([{"k":"p","runs":[["#",""]]}])"},
      {"***", R"([{"k":"hr"}])"},
      {"- - -", R"([{"k":"list","items":[{"lv":0,"ord":false,"num":1,"runs":[["- -",""]]}]}])"},
      {"> a\nb", R"([{"k":"p","q":1,"runs":[["a",""]]},{"k":"p","runs":[["b",""]]}])"},
      {"> > a\n> b\n>> c",
       R"([{"k":"p","q":2,"runs":[["a",""]]},{"k":"p","q":1,"runs":[["b",""]]},
           {"k":"p","q":2,"runs":[["c",""]]}])"},
      {"> - a\n>   - b\n> - c",
       R"([{"k":"list","q":1,"items":[{"lv":0,"ord":false,"num":1,"runs":[["a",""]]},
           {"lv":1,"ord":false,"num":1,"runs":[["b",""]]},
           {"lv":0,"ord":false,"num":1,"runs":[["c",""]]}]}])"},
      {"a\rb\r",
       R"([{"k":"p","runs":[["a",""]]},{"k":"p","runs":[["b",""]]},{"k":"p","runs":[]}])"},
      {"\\<br>", R"([{"k":"p","runs":[["<br>",""]]}])"},
      {"a****", R"([{"k":"p","runs":[["a****",""]]}])"},
      {"*a\\*", R"([{"k":"p","runs":[["a*","i"]]}])"},
      {"~a~ ~~b~~", R"([{"k":"p","runs":[["~a~ ",""],["b","s"]]}])"},
      {"<span style=\"font-family:A\">a<span style=\"font-size:10pt\">b</span>c</span>d",
       R"([{"k":"p","runs":[["a","","A",0],["b","","A",20],["c","","A",0],["d",""]]}])"},
      {"<u>a<br>b</u>", R"([{"k":"p","runs":[["a","u"],[null,"u"],["b","u"]]}])"},
      {"1. a\n12345678901. b",
       R"([{"k":"list","items":[{"lv":0,"ord":true,"num":1,"runs":[["a",""]]}]},
           {"k":"p","runs":[["12345678901. b",""]]}])"},
      {"| a | b\\|", R"([{"k":"table","head":false,"rows":[[[["a",""]],[["b|",""]]]]}])"},
      {"|", R"([{"k":"table","head":false,"rows":[[[]]]}])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.md);
    std::optional<base::Json> want = base::Parse(c.blocks);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(BlocksJson(parseBlocks(c.md)), *want) << base::Dump(BlocksJson(parseBlocks(c.md)));
  }
}

TEST(HalfPoints, ReadsTheEditorsSizes) {
  // The numbers do not depend on the C locale's decimal comma.
  const std::string was = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
  // A px counts as 0.75pt and halves round up: 7px is 5.25pt, or 10.5 half-points, giving 11. Yet
  // 401px, only 300.75pt, gives 0 while 400pt passes, so the upper bound applies to the number as
  // written.
  const struct {
    const char* css;
    int half_pt;
  } kCases[] = {
      {"14pt", 28},   {"12.5pt", 25}, {" 9pt ", 18}, {"10px", 15}, {"7px", 11},  {"400pt", 800},
      {".5pt", 1},    {"0.25pt", 1},  {"500pt", 0},  {"401px", 0}, {"12em", 0},  {"12", 0},
      {"nanpt", 0},   {"infpt", 0},   {"12 pt", 0},  {"14PT", 0},  {"+12pt", 0}, {"-5pt", 0},
      {"0pt", 0},     {"1e2pt", 0},   {"12.pt", 0},  {".pt", 0},   {"pt", 0},    {"", 0},
      {"1.2.3pt", 0}, {"12,5pt", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(halfPoints(c.css), c.half_pt) << c.css;
  // EXPECT lets the loop run on after a mismatch, so the locale is restored for later tests either
  // way.
  std::setlocale(LC_NUMERIC, was.c_str());
}

TEST(ParseBlocks, HugeInputStaysFlat) {
  // One megabyte of ">": one empty paragraph a million quotes deep.
  std::vector<Block> quotes = parseBlocks(std::string(1 << 20, '>'));
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].Quote, 1 << 20);
  EXPECT_TRUE(quotes[0].Runs.empty());

  // A quarter of a million nested underlines: one run each, all underlined.
  std::string nested;
  for (int i = 0; i < 250000; ++i) nested += "<u>x";
  const std::vector<exporter::Run> runs = inlineRuns(nested);
  ASSERT_EQ(runs.size(), 250000u);
  EXPECT_TRUE(runs.back().U);
  EXPECT_EQ(runs.back().Text, "x");

  // A megabyte line of marks and list markers.
  std::string line = "- ";
  while (line.size() < (1 << 20)) line += "**a** *b* ~~c~~ <span style=\"font-size:9pt\">d</span> ";
  const std::vector<Block> list = parseBlocks(line);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].Items.size(), 1u);
  // The repeated piece has 53 bytes, so about 19,800 copies fill the line. Each gives four marked
  // runs and the blanks between them, near 158,000 in all.
  EXPECT_GT(list[0].Items[0].Runs.size(), 100000u);
}

TEST(ParseBlocks, AnyBytesParse) {
  std::mt19937 random(20270101);
  // Bytes are picked one at a time, so tags arrive mostly in fragments and the two-byte letter is
  // often split. One pick in four may be any byte value, NUL included.
  const std::string alphabet =
      "*~_\\<>|#-+.0123456789 \t\r\nab<u></u><br><span style=\"\">;:\xd0\xb6\xff";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 400);
    for (int i = 0; i < n; ++i)
      text += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                : alphabet[random() % alphabet.size()];
    const std::vector<Block> blocks = parseBlocks(text);
    // The random length can be 0, and even an empty text must give a block.
    EXPECT_FALSE(blocks.empty());
    for (const Block& b : blocks) {
      for (const Item& it : b.Items) EXPECT_GE(it.Num, 1);
    }
  }
}

TEST(IsPlainLine, OnlyRunningText) {
  for (const char* line : {"text", "  > a", "#x", "\\- a", "--", "*a"})
    EXPECT_TRUE(isPlainLine(line)) << line;
  // An indented "|" still opens a table here, whereas the indented ">" in the list above is
  // running text.
  for (const char* line : {"", "# h", "- a", "* ", "1. a", "> a", "  | a", "---", "* * *"})
    EXPECT_FALSE(isPlainLine(line)) << line;
}

TEST(Md, GoldenFiles) {
  const struct {
    const char* text;
    const char* title;
    const char* md;
  } kCases[] = {
      {"a\nb", "", "a\n\nb\n"},
      {"a\n- b\nc", "", "a\n- b\nc\n"},
      {"a\r\nb\rc", "", "a\n\nb\n\nc\n"},
      {"a\n\n\n", "", "a\n"},
      {"# h\nтекст", "Запись", "# Запись\n\n# h\nтекст\n"},
      {"x", "  ", "x\n"},
      {"", "", "\n"},
      {"a\n\nb", "", "a\n\nb\n"},
  };
  // Md puts an empty line between neighbouring lines of running text, so "a\nb" stays two
  // paragraphs, but only a line feed beside a line with a marker. Trailing empty lines shrink to
  // one line feed, and a title of blanks writes no heading.
  for (const auto& c : kCases) EXPECT_EQ(Md(c.text, c.title), c.md) << c.text;
}

}  // namespace
}  // namespace exporter
