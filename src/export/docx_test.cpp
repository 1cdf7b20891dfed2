/*
 * Checks the Word writer by feeding it short Markdown snippets and searching the XML it produces
 * for exact fragments. DocxParts gives the parts before compression, and the small helpers pick
 * one part by name, with an empty title, an empty font and size 12. Fragments are compared byte
 * for byte, so the order of elements and attributes is part of what is expected. Only the archive
 * test and the pseudo-random text test go through DocxStyled to the zipped bytes. The tests share
 * no state and can run in any order.
 */
#include "export/docx.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "export/export.h"

namespace exporter {
namespace {

// Returns the first part with that name. A missing part records a failure without stopping the
// test, and the empty string makes later positive searches fail too, while a check that something
// is absent would still pass.
std::string Part(const std::vector<ZipEntry>& parts, const std::string& name) {
  for (const ZipEntry& p : parts) {
    if (p.name == name) return p.data;
  }
  ADD_FAILURE() << "no part " << name;
  return "";
}

std::string Document(const std::string& md) {
  return Part(DocxParts(md, "", "", 12), "word/document.xml");
}
std::string Numbering(const std::string& md) {
  return Part(DocxParts(md, "", "", 12), "word/numbering.xml");
}

// The search resumes one byte after each hit rather than after its end, so overlapping hits would
// count separately; the tags searched for here cannot overlap themselves.
int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The numIds of the document's list paragraphs, in order.
std::vector<int> NumIds(const std::string& doc) {
  std::vector<int> ids;
  // The key ends just past the opening quote, so stoi starts on the digits and stops at the
  // closing quote.
  const std::string key = "<w:numId w:val=\"";
  for (size_t at = doc.find(key); at != std::string::npos; at = doc.find(key, at + 1))
    ids.push_back(std::stoi(doc.substr(at + key.size())));
  return ids;
}

// Reads a little-endian number of up to four bytes, starting from its highest byte: 14 00 in hex
// gives 0x0014, which is 20. The cast keeps bytes above 0x7F from being sign-extended. The caller
// must keep the range inside the string.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(Docx, ArchiveHoldsThePartsInOrderDeflatedWithoutZip64) {
  std::string bytes;
  ASSERT_TRUE(DocxStyled("# Заголовок\n- пункт", "", "Lora", 12, &bytes).ok());
  const std::vector<ZipEntry> parts = DocxParts("# Заголовок\n- пункт", "", "Lora", 12);

  // The central directory, read by hand: names, method, version, mode, extras.
  ASSERT_GT(bytes.size(), 22u);
  // The end record is 22 bytes long when it carries no comment, so its signature has to sit
  // exactly there.
  const size_t end = bytes.size() - 22;
  ASSERT_EQ(bytes.compare(end, 4, "PK\x05\x06"), 0) << "no archive comment, no Zip64 end";
  EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos);
  ASSERT_EQ(Le(bytes, end + 10, 2), parts.size());
  // Offset 16 of the end record holds where the central directory starts; the loop then walks it
  // entry by entry, in the order of the parts.
  size_t at = Le(bytes, end + 16, 4);
  for (const ZipEntry& part : parts) {
    SCOPED_TRACE(part.name);
    ASSERT_EQ(bytes.compare(at, 4, "PK\x01\x02"), 0);
    EXPECT_EQ(Le(bytes, at + 6, 2), 20u) << "version needed: 2.0, not Zip64's 4.5";
    EXPECT_EQ(Le(bytes, at + 10, 2), 8u) << "deflate";
    EXPECT_EQ(Le(bytes, at + 24, 4), part.data.size());
    // The upper 16 bits of the external attributes hold the Unix mode, here a regular file with
    // rw-r--r--.
    EXPECT_EQ(Le(bytes, at + 38, 4) >> 16, 0100644u);
    const size_t name_len = Le(bytes, at + 28, 2), extra_len = Le(bytes, at + 30, 2);
    EXPECT_EQ(bytes.substr(at + 46, name_len), part.name);
    // An extra field is a two-byte id, a two-byte payload size and the payload, so each step is 4
    // plus that size. Id 1 marks Zip64.
    for (size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;
         e += 4 + Le(bytes, e + 2, 2))
      EXPECT_NE(Le(bytes, e, 2), 1u) << "a Zip64 extra field";
    // The fixed part of a directory entry is 46 bytes; the name, the extra fields and the comment
    // follow, and the next entry starts after them.
    at += 46 + name_len + extra_len + Le(bytes, at + 32, 2);
  }

  // And what a reader gets back.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  for (const ZipEntry& part : parts) {
    ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
    EXPECT_EQ(archive_entry_pathname(e), part.name);
    // One byte more than expected, so an entry that is too long shows up as a mismatch instead of
    // being cut to the right length.
    std::string data(part.data.size() + 1, '\0');
    const la_ssize_t n = archive_read_data(a, data.data(), data.size());
    // A read error is a negative count; raising it to 0 compares an empty string instead of
    // turning it into a huge length.
    EXPECT_EQ(data.substr(0, static_cast<size_t>(std::max<la_ssize_t>(n, 0))), part.data);
  }
  EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_EOF);
  archive_read_free(a);
}

// The marks are nested as bold, strike, underline, italic, yet the properties must come out in the
// fixed order shown, because the schema prescribes a sequence. The size of 10pt becomes 20
// half-points, and the apostrophe inside the font name survives as an entity.
TEST(Docx, RunPropertiesInSchemaOrder) {
  EXPECT_NE(Document("<span style=\"font-family:O'Neil;font-size:10pt\">**~~<u>*x*</u>~~**</span>")
                .find("<w:r><w:rPr><w:rFonts w:ascii=\"O&apos;Neil\" w:hAnsi=\"O&apos;Neil\" "
                      "w:cs=\"O&apos;Neil\"/><w:b/><w:i/><w:strike/><w:sz w:val=\"20\"/><w:szCs "
                      "w:val=\"20\"/><w:u w:val=\"single\"/></w:rPr><w:t "
                      "xml:space=\"preserve\">x</w:t></w:r>"),
            std::string::npos);
  EXPECT_NE(Document("a<br>b").find("<w:r><w:br/></w:r>"), std::string::npos);
  EXPECT_NE(Document("plain").find("<w:p><w:r><w:t xml:space=\"preserve\">plain</w:t></w:r></w:p>"),
            std::string::npos);
}

TEST(Docx, SizesInHalfPoints) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // Sizes are doubled and rounded: 12.7 gives 25.4, so 25. For 0.2 the result rounds to 0, below
  // one half-point, so the default of 24 applies, while 0.25 gives 0.5 and rounds up to 1. NaN and
  // negative infinity take the default too, and large values stop at 3268.
  const struct {
    double size;
    int half_pt;
  } kCases[] = {{11, 22},   {12.7, 25},  {0, 24},      {-5, 24},      {0.2, 24},   {0.25, 1},
                {kNaN, 24}, {-kInf, 24}, {1634, 3268}, {1e300, 3268}, {kInf, 3268}};
  for (const auto& c : kCases) EXPECT_EQ(SizeHalfPoints(c.size), c.half_pt) << c.size;

  const std::string styles = Part(DocxParts("x", "", "", 11), "word/styles.xml");
  EXPECT_NE(styles.find("<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" "
                        "w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang "
                        "w:val=\"ru-RU\"/></w:rPr></w:rPrDefault>"),
            std::string::npos);
  for (const char* heading : {"<w:b/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/>",
                              "<w:b/><w:sz w:val=\"26\"/><w:szCs w:val=\"26\"/>",
                              "<w:b/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"})
    EXPECT_NE(styles.find(heading), std::string::npos) << heading;
}

// The title comes first as Heading1. A level 5 heading is expected in the Heading3 style, and a
// heading inside one quote level keeps its style and gains an indent of 720.
TEST(Docx, HeadingsAndTitle) {
  const std::vector<ZipEntry> parts = DocxParts("##### пятый", "Запись 1", "", 12);
  const std::string doc = Part(parts, "word/document.xml");
  EXPECT_NE(doc.find("<w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t "
                     "xml:space=\"preserve\">Запись 1</w:t></w:r></w:p><w:p><w:pPr><w:pStyle "
                     "w:val=\"Heading3\"/></w:pPr>"),
            std::string::npos)
      << doc;
  EXPECT_NE(Document("> ## h").find("<w:pStyle w:val=\"Heading2\"/><w:ind w:left=\"720\"/>"),
            std::string::npos);
}

TEST(Docx, BulletsRepeatEveryThreeLevels) {
  const std::string numbering = Numbering("- a");
  const char* kText[] = {"•", "◦", "▪", "•", "◦", "▪", "•", "◦", "▪"};
  for (int l = 0; l <= 8; ++l) {
    EXPECT_NE(numbering.find("<w:lvl w:ilvl=\"" + std::to_string(l) +
                             "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText "
                             "w:val=\"" +
                             kText[l] + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
                             std::to_string(720 * (l + 1)) + "\" w:hanging=\"360\"/>"),
              std::string::npos)
        << l;
  }
  // The numbered list's ninth level prints its own counter, which is what %9 refers to.
  EXPECT_NE(numbering.find("<w:lvlText w:val=\"%9.\"/>"), std::string::npos);
  // Six blanks of indentation make width 6 and so level 3, reached one level at a time through b
  // and c.
  const std::string doc = Document("- a\n  - b\n    - c\n      - d");
  EXPECT_NE(doc.find("<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"3\"/><w:numId "
                     "w:val=\"1\"/></w:numPr>"),
            std::string::npos);
}

// Instance 1 belongs to bullets, and numbered lists take 2, 3 and so on in order of appearance. In
// the quote case the left indent of 2160 is two quote levels of 720 plus 720 for the list's own
// first level.
TEST(Docx, NumberingInstances) {
  // Continued across a nested bullet: one instance for 1., 2., 3.
  std::string doc = Document("1. a\n2. b\n  - c\n3. d");
  EXPECT_EQ(NumIds(doc), (std::vector<int>{2, 2, 1, 2}));
  EXPECT_EQ(Count(Numbering("1. a\n2. b\n  - c\n3. d"), "<w:num w:numId="), 2);
  // Starting at 5.
  EXPECT_NE(Numbering("5) x").find("<w:num w:numId=\"2\"><w:abstractNumId "
                                   "w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride "
                                   "w:val=\"5\"/></w:lvlOverride></w:num>"),
            std::string::npos);
  // Two lists: two instances; a sub-list and a change of kind restart.
  EXPECT_EQ(NumIds(Document("1. a\n\n1. b")), (std::vector<int>{2, 3}));
  // The two sub-lists get instances 3 and 4 because returning to "2. d" ends the first one, while
  // the outer list keeps 2 throughout.
  EXPECT_EQ(NumIds(Document("1. a\n   1. b\n   2. c\n2. d\n   1. e")),
            (std::vector<int>{2, 3, 3, 2, 4}));
  // A bullet at the same level ends the numbered list, so "2. c" opens a new instance.
  EXPECT_EQ(NumIds(Document("1. a\n- b\n2. c")), (std::vector<int>{2, 1, 3}));
  // In a quote the hanging indent counts the quote.
  EXPECT_NE(Document("> > - a").find("</w:numPr><w:ind w:left=\"2160\" w:hanging=\"360\"/>"),
            std::string::npos);
}

// The short header row is filled up with an empty cell to match the two-cell row below it. The
// widths agree with a line of 9355: halved and rounded down it gives 4677, and less one quote
// indent of 720 it gives 8635.
TEST(Docx, Tables) {
  EXPECT_NE(Document("| a |\n|---|\n| b | c |")
                .find("<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"4677\" "
                      "w:type=\"dxa\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
                      "w:fill=\"F2F2F2\"/></w:tcPr><w:p><w:pPr><w:spacing w:before=\"40\" "
                      "w:after=\"40\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t "
                      "xml:space=\"preserve\">a</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW "
                      "w:w=\"4677\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
                      "w:fill=\"F2F2F2\"/></w:tcPr><w:p><w:pPr><w:spacing w:before=\"40\" "
                      "w:after=\"40\"/></w:pPr></w:p></w:tc></w:tr><w:tr><w:tc>"),
            std::string::npos);
  const std::string quoted = Document("> | a |");
  EXPECT_NE(quoted.find("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblInd w:w=\"720\" "
                        "w:type=\"dxa\"/><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" "
                        "w:space=\"0\" w:color=\"999999\"/>"),
            std::string::npos);
  EXPECT_NE(quoted.find("<w:tblGrid><w:gridCol w:w=\"8635\"/></w:tblGrid>"), std::string::npos);
  EXPECT_EQ(quoted.find("<w:trPr>"), std::string::npos) << "one line has no header";
  EXPECT_NE(quoted.find("</w:tbl><w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>"),
            std::string::npos);
}

// Of 70 cells, the first 62 keep their own column and the other eight share the 63rd, joined by "
// | ", so no text is lost.
TEST(Docx, TablesKeepToWordsColumns) {
  std::string row = "|";
  for (int i = 1; i <= 70; ++i) row += " c" + std::to_string(i) + " |";
  const std::string doc = Document(row);
  EXPECT_EQ(Count(doc, "<w:gridCol "), 63);
  EXPECT_EQ(Count(doc, "<w:tc>"), 63);
  EXPECT_NE(doc.find(">c63</w:t></w:r><w:r><w:t xml:space=\"preserve\"> | </w:t></w:r><w:r><w:t "
                     "xml:space=\"preserve\">c64<"),
            std::string::npos);
  EXPECT_NE(doc.find(">c70<"), std::string::npos);
}

TEST(Docx, Rules) {
  EXPECT_NE(Document("> ---").find("<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" "
                                   "w:space=\"1\" w:color=\"999999\"/></w:pBdr><w:ind "
                                   "w:left=\"720\"/></w:pPr></w:p>"),
            std::string::npos);
}

// The mended rules, one row each.
TEST(Docx, FontIsSafeInAttributes) {
  const std::string styles = Part(DocxParts("x", "", "A\"B'<&>\x01", 12), "word/styles.xml");
  EXPECT_NE(styles.find("w:ascii=\"A&quot;B&apos;&lt;&amp;&gt;\""), std::string::npos);
  // The tab is kept, while the other control characters, CR and LF among them, are dropped.
  EXPECT_EQ(esc("a\x01\x1f\tb&\r\n"), "a\tb&amp;");
}

TEST(Docx, TextIsCleanedOnce) {
  // Holds a stray byte, the noncharacters U+FFFE and U+FFFF, and an encoded surrogate. Each of the
  // four becomes one U+FFFD, with the three surrogate bytes counting as a single unit.
  const std::string bad = "a\xff\xef\xbf\xbe\xef\xbf\xbf\xed\xa0\x80z";
  const std::vector<ZipEntry> parts = DocxParts("# " + bad, bad, bad, 12);
  for (const ZipEntry& p : parts) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(base::utf8::Valid(p.data));
    EXPECT_EQ(p.data.find("\xef\xbf\xbe"), std::string::npos);
    EXPECT_EQ(p.data.find("\xef\xbf\xbf"), std::string::npos);
  }
  EXPECT_NE(
      Part(parts, "word/document.xml").find(">a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz<"),
      std::string::npos);
}

TEST(Docx, DeepQuotesAndListsStayInRange) {
  // The indent stops at 5760, which is eight levels of 720, although the text is 13 quotes deep.
  // Two columns then share 9355 - 5760 = 3595, which gives 1797 each.
  const std::string deep = std::string(13, '>') + " | a | b |\n" + std::string(13, '>') + " x";
  const std::string doc = Document(deep);
  EXPECT_NE(doc.find("<w:tblInd w:w=\"5760\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:gridCol w:w=\"1797\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:ind w:left=\"5760\"/>"), std::string::npos);

  std::string list;
  // Twelve nested items parse to levels 0 to 11. Levels 8, 9, 10 and 11 are all written as 8,
  // hence the count of four.
  for (int l = 0; l < 12; ++l) list += std::string(2 * l, ' ') + "1. x\n";
  const std::string listed = Document(list);
  EXPECT_EQ(listed.find("<w:ilvl w:val=\"9\""), std::string::npos);
  EXPECT_EQ(Count(listed, "<w:ilvl w:val=\"8\"/>"), 4);
  const std::string numbering = Numbering(list);
  EXPECT_EQ(numbering.find("<w:lvlOverride w:ilvl=\"9\""), std::string::npos);
  EXPECT_NE(numbering.find("<w:lvlOverride w:ilvl=\"8\""), std::string::npos);
}

TEST(Docx, LoneCarriageReturnEndsTheLine) {
  const std::string doc = Document("a\rb");
  EXPECT_NE(doc.find(">a</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">b<"),
            std::string::npos);
}

TEST(Docx, AnyTextBuilds) {
  std::string bytes;
  std::string text;
  // A fixed seed makes the same 20000 bytes on each run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition, and bits 16 to 23 supply the byte.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245 + 12345;
    text += static_cast<char>(x >> 16);
  }
  // Title and font are cut from the same bytes and the size is NaN, so the three other inputs are
  // exercised along with the text.
  EXPECT_TRUE(DocxStyled(text, text.substr(0, 40), text.substr(40, 20), std::nan(""), &bytes).ok());
  EXPECT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
}

}  // namespace
}  // namespace exporter
