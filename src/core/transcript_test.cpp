/*
 * Checks what is derived from a transcript: plain text, Markdown, subtitle cues and JSON. The text
 * and Markdown tests walk a table of segment lists, each with the exact string wanted, so one
 * blank or line break too many fails the case. The cue test compares whole cue lists, then looks
 * for a turn's label in the SRT output. The JSON tests go both ways: a dump must parse back to an
 * equal value, and refused input must leave the caller's transcript as it was.
 */
#include "core/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(TranscriptText, LabelsOpenTurnsAndParagraphsSeparate) {
  struct Case {
    std::string name;
    // Entries read from, to, speaker, paragraph, text. Labels depend on the last known speaker,
    // not on the paragraph flag, so the cases vary the two apart from each other.
    std::vector<Segment> segments;
    std::string text;
  } cases[] = {
      {"nothing", {}, ""},
      {"blanks between phrases, CR LF twice before a paragraph",
       {{0, 1, 0, true, "а"}, {1, 2, 0, false, "б"}, {4, 5, 0, true, "в"}},
       "а б\r\n\r\nв"},
      {"the first segment has no separator, paragraph or not",
       {{0, 1, 0, false, "а"}, {1, 2, 0, false, "б"}},
       "а б"},
      {"a label where the speaker changes, none while it stays",
       {{0, 1, 1, true, "а"}, {1, 2, 1, false, "б"}, {2, 3, 2, true, "в"}, {3, 4, 1, true, "г"}},
       "Говорящий 1: а б\r\n\r\nГоворящий 2: в\r\n\r\nГоворящий 1: г"},
      {"an unknown speaker continues the turn around it",
       {{0, 1, 2, true, "а"}, {1, 2, 0, false, "б"}, {2, 3, 2, false, "в"}, {3, 4, 0, false, "г"}},
       "Говорящий 2: а б в г"},
      {"a first known speaker after unknown ones opens a turn",
       {{0, 1, 0, true, "а"}, {1, 2, 3, true, "б"}},
       "а\r\n\r\nГоворящий 3: б"},
      {"words that look like a label are only words",
       {{0, 1, 0, true, "Говорящий 5: нет"}},
       "Говорящий 5: нет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptText({c.segments}), c.text);
  }
}

// Where a segment lands decides its escaping. "# j" follows "+ i" without a paragraph flag, so it
// sits inside the line and keeps its bare "#", while "# a #" opens a line and has just the first
// mark escaped. "2024 год" opens with digits but no "." or ")" follows them, so it stays as it is.
// CR and LF each turn into a blank of their own, which is why "а\r\nб" ends up with two.
TEST(TranscriptMarkdown, SameParagraphsOneALineWithBoldLabels) {
  struct Case {
    std::string name;
    std::vector<Segment> segments;
    std::string markdown;
  } cases[] = {
      {"nothing", {}, ""},
      {"a line per paragraph, blanks inside",
       {{0, 1, 0, true, "а"}, {1, 2, 0, false, "б"}, {4, 5, 0, true, "в"}},
       "а б\nв"},
      {"bold labels where turns open",
       {{0, 1, 1, true, "а"}, {1, 2, 0, false, "б"}, {2, 3, 2, true, "в"}, {3, 4, 1, true, "г"}},
       "**Говорящий 1:** а б\n**Говорящий 2:** в\n**Говорящий 1:** г"},
      {"inline marks are escaped everywhere",
       {{0, 1, 0, true, "2 * 3 = **6** ~~x~~ <u>y</u> a\\b"}},
       "2 \\* 3 = \\*\\*6\\*\\* \\~\\~x\\~\\~ \\<u>y\\</u> a\\\\b"},
      {"block marks are escaped where a line opens, and only there",
       {{0, 1, 0, true, "# a #"},
        {1, 2, 0, true, "> b > c"},
        {2, 3, 0, true, "  - d - e"},
        {3, 4, 0, true, "12. f 3."},
        {4, 5, 0, true, "7) g"},
        {5, 6, 0, true, "| h |"},
        {6, 7, 0, true, "___"},
        {7, 8, 0, true, "+ i"},
        {8, 9, 0, false, "# j"},
        {9, 10, 0, true, "2024 год"}},
       "\\# a #\n\\> b > c\n  \\- d - e\n\\12. f 3.\n\\7) g\n\\| h |\n\\___\n\\+ i # j\n2024 год"},
      {"the words after a label open no block", {{0, 1, 3, true, "# a"}}, "**Говорящий 3:** # a"},
      {"line breaks in a segment become blanks", {{0, 1, 0, true, "а\r\nб\nв"}}, "а  б в"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptMarkdown({c.segments}), c.markdown);
  }
}

TEST(TranscriptCues, ASegmentACueNamedByItsTurn) {
  // The inputs sit on the edges of the conversion to milliseconds: 1.2344 s must round down to
  // 1234 and 1.2346 s up to 1235, -1 is raised to 0, and 1e300, far beyond any 64-bit integer, is
  // capped at 10^15. The segment with empty text must yield no cue, so six segments give five
  // cues.
  const Transcript t{{{0, 1.2344, 0, true, "до всех"},
                      {1.2346, 2.5, 2, true, "первый"},
                      {2.5, 3, 0, false, "неизвестно чей"},
                      {3, 4, 0, false, ""},
                      {3725.25, 3726, 1, true, "через час"},
                      {-1, 1e300, 1, false, "края"}}};
  const std::vector<exporter::Cue> cues = {{0, 1234, "", "до всех"},
                                           {1235, 2500, "Говорящий 2", "первый"},
                                           {2500, 3000, "Говорящий 2", "неизвестно чей"},
                                           {3725250, 3726000, "Говорящий 1", "через час"},
                                           {0, 1'000'000'000'000'000, "Говорящий 1", "края"}};
  EXPECT_EQ(TranscriptCues(t), cues);
  // The subtitles label the turns where the text does.
  EXPECT_NE(exporter::Srt(TranscriptCues({{{0, 1, 1, true, "а"}, {1, 2, 2, true, "б"}}}))
                .find(SpeakerLabel(2) + " б"),
            std::string::npos);
}

TEST(TranscriptJson, RoundTripsEveryField) {
  // 33.333333333333336 needs all 17 significant digits to come back as the same double, so a dump
  // that printed fewer would fail the exact comparison. The quotes and the line feed in the first
  // text need JSON escapes, and the last segment shows that empty text is kept here, unlike in the
  // cues.
  const Transcript t{{{0, 14.0625, 1, true, "Добрый \"день\"\n"},
                      {14.0625, 33.333333333333336, 0, false, "ещё"},
                      {40, 41.5, 2, true, ""}}};
  Transcript back;
  ASSERT_TRUE(ParseTranscript(DumpTranscript(t), &back).ok());
  EXPECT_EQ(back, t);
  // `back` still holds three segments at this point, so parsing an empty transcript must replace
  // them, not append to them.
  ASSERT_TRUE(ParseTranscript(DumpTranscript({}), &back).ok());
  EXPECT_EQ(back, Transcript{});
}

TEST(TranscriptJson, ForeignOrBrokenFilesAreRefused) {
  // A valid segment on its own. Put in front of a broken one below, it makes the parser fail after
  // it has already read something, the case where a half-filled result could leak out.
  const std::string good = R"({"from": 0, "to": 1, "speaker": 0, "paragraph": true, "text": "а"})";
  const std::string texts[] = {
      "",
      "{\"segments\": [",
      "[]",
      "{}",
      R"({"segments": {}})",
      R"({"segments": [1]})",
      R"({"name": "другой файл", "items": []})",
      R"({"segments": [{"from": 0, "to": 1, "speaker": 0, "paragraph": true}]})",
      R"({"segments": [{"from": "0", "to": 1, "speaker": 0, "paragraph": true, "text": ""}]})",
      R"({"segments": [{"from": 0, "to": 1, "speaker": 1.5, "paragraph": true, "text": ""}]})",
      R"({"segments": [{"from": 0, "to": 1, "speaker": -1, "paragraph": true, "text": ""}]})",
      R"({"segments": [{"from": 0, "to": 1, "speaker": 0, "paragraph": 1, "text": ""}]})",
      "{\"segments\": [" + good + ", {\"from\": 1}]}",
      "{\"segments\": [{\"from\": 0, \"to\": 1, \"speaker\": 0, \"paragraph\": true, \"text\": "
      "\"\xff\"}]}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Starts with one segment so that a parser which clears or fills its output before it has
    // checked the whole input is caught by the size check.
    Transcript t{{{5, 6, 0, true, "прежний"}}};
    EXPECT_TRUE(ParseTranscript(text, &t).Is(kErrBadTranscript));
    EXPECT_EQ(t.segments.size(), 1u);  // untouched
  }
  // Keys it does not know are left for later versions.
  Transcript t;
  ASSERT_TRUE(ParseTranscript("{\"segments\": [" + good + "], \"model\": \"x\"}", &t).ok());
  EXPECT_EQ(t, (Transcript{{{0, 1, 0, true, "а"}}}));
}

}  // namespace
}  // namespace core
