/*
 * Checks the SubRip and WebVTT writers in two ways. The first tests compare whole files byte for
 * byte, which pins headers, line ends, time formats, speaker labels and line breaks. A later test
 * reads the output back with the small Parse and Ms helpers and checks the layout rules on chosen
 * cases and on 300 generated cues. Parse expects a file laid out as Srt or Vtt writes it and is no
 * general subtitle reader.
 */
#include "export/subtitles.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace exporter {
namespace {

// 50 words of five letters, the last with a full stop: 300 characters.
std::string ThreeHundred() {
  const char* words[] = {"город", "улица", "дождь", "ветер", "лампа",
                         "книга", "птица", "комод", "сосна", "берег"};
  // 50 words of 5 letters, 49 blanks and the full stop make 300 characters; without the blanks 251
  // remain, the count by which time is shared.
  std::string text;
  for (int i = 0; i < 50; ++i) text += (i > 0 ? " " : "") + std::string(words[i % 10]);
  return text + ".";
}

// Seven words and their blanks take 41 of 42 characters, so 50 words fill eight lines, or four
// cues. Each boundary comes from the running letter count, rounded down: 70 * 20000 / 251 = 5577,
// then 140 gives 11155 and 210 gives 16733. Neighbours therefore meet exactly and rounding does
// not add up. The last cue's eight words were filled as seven and one, but are balanced into lines
// of 23 and 24 characters.
TEST(Subtitles, ALongPartSharesItsTimeByCharacters) {
  ASSERT_EQ(base::utf8::Count(ThreeHundred()), 300);
  const std::vector<Cue> cues = {{0, 20000, "", ThreeHundred()}};
  // Seven words fill a line; 70, 70, 70 and 41 letters of 251 share 20 s.
  EXPECT_EQ(Srt(cues),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:05,577\r\n"
            "город улица дождь ветер лампа книга птица\r\n"
            "комод сосна берег город улица дождь ветер\r\n\r\n"
            "2\r\n00:00:05,577 --> 00:00:11,155\r\n"
            "лампа книга птица комод сосна берег город\r\n"
            "улица дождь ветер лампа книга птица комод\r\n\r\n"
            "3\r\n00:00:11,155 --> 00:00:16,733\r\n"
            "сосна берег город улица дождь ветер лампа\r\n"
            "книга птица комод сосна берег город улица\r\n\r\n"
            "4\r\n00:00:16,733 --> 00:00:20,000\r\n"
            "дождь ветер лампа книга\r\n"
            "птица комод сосна берег.\r\n\r\n");
  EXPECT_EQ(Vtt(cues),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:05.577\n"
            "город улица дождь ветер лампа книга птица\n"
            "комод сосна берег город улица дождь ветер\n\n"
            "00:00:05.577 --> 00:00:11.155\n"
            "лампа книга птица комод сосна берег город\n"
            "улица дождь ветер лампа книга птица комод\n\n"
            "00:00:11.155 --> 00:00:16.733\n"
            "сосна берег город улица дождь ветер лампа\n"
            "книга птица комод сосна берег город улица\n\n"
            "00:00:16.733 --> 00:00:20.000\n"
            "дождь ветер лампа книга\n"
            "птица комод сосна берег.\n\n");
}

// The second cue gets no SRT label because the speaker has not changed, and the third, of no known
// speaker, does not end the turn. With the label the last cue has 60 characters and breaks best as
// 27 and 32.
TEST(Subtitles, SpeakersAndMarkup) {
  const std::vector<Cue> cues = {
      {0, 1500, "Говорящий 1", "Добрый день"},
      {1500, 3000, "Говорящий 1", "как дела"},
      {3200, 4000, "", "ага"},
      {4000, 6000, "Говорящий 2", "Тише & <громче> --> всё"},
      {6000, 9000, "Говорящий 1", "Хорошо, что вы пришли вовремя, начнём совещание"},
  };
  // The label counts in the line: the last cue's break differs.
  EXPECT_EQ(Srt(cues),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:01,500\r\nГоворящий 1: Добрый день\r\n\r\n"
            "2\r\n00:00:01,500 --> 00:00:03,000\r\nкак дела\r\n\r\n"
            "3\r\n00:00:03,200 --> 00:00:04,000\r\nага\r\n\r\n"
            "4\r\n00:00:04,000 --> 00:00:06,000\r\nГоворящий 2: Тише & <громче> --> всё\r\n\r\n"
            "5\r\n00:00:06,000 --> 00:00:09,000\r\nГоворящий 1: Хорошо, что вы\r\n"
            "пришли вовремя, начнём совещание\r\n\r\n");
  // Without a label the last cue has 47 characters and breaks as 21 and 25. The voice tag is added
  // after the layout and takes no room in the line.
  EXPECT_EQ(Vtt(cues),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:01.500\n<v Говорящий 1>Добрый день\n\n"
            "00:00:01.500 --> 00:00:03.000\n<v Говорящий 1>как дела\n\n"
            "00:00:03.200 --> 00:00:04.000\nага\n\n"
            "00:00:04.000 --> 00:00:06.000\n<v Говорящий 2>Тише &amp; &lt;громче&gt; --&gt; всё\n\n"
            "00:00:06.000 --> 00:00:09.000\n<v Говорящий 1>Хорошо, что вы пришли\n"
            "вовремя, начнём совещание\n\n");
}

TEST(Subtitles, ABlankSpeakerIsNoneAndBlanksInANameBecomeOne) {
  const std::vector<Cue> cues = {{0, 1000, " \t", "а"}, {1000, 2000, "Говорящий\r\n 3", "б"}};
  EXPECT_EQ(Srt(cues),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:01,000\r\nа\r\n\r\n"
            "2\r\n00:00:01,000 --> 00:00:02,000\r\nГоворящий 3: б\r\n\r\n");
  EXPECT_EQ(Vtt(cues),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nа\n\n"
            "00:00:01.000 --> 00:00:02.000\n<v Говорящий 3>б\n\n");
}

// The last cue's times both clamp to 359,999,999 ms, which is 99:59:59.999. The minimum length of
// 1 ms is applied after the clamp, so its end reads 100:00:00 and the hours grow to three digits.
TEST(Subtitles, TimesPastAnHour) {
  const std::vector<Cue> cues = {{3'599'999, 3'600'000, "", "час"},
                                 {3'723'004, 37'230'045, "", "дальше"},
                                 {400'000'000, 500'000'000, "", "за краем"}};
  EXPECT_EQ(Srt(cues),
            "\xEF\xBB\xBF"
            "1\r\n00:59:59,999 --> 01:00:00,000\r\nчас\r\n\r\n"
            "2\r\n01:02:03,004 --> 10:20:30,045\r\nдальше\r\n\r\n"
            "3\r\n99:59:59,999 --> 100:00:00,000\r\nза краем\r\n\r\n");
  EXPECT_EQ(Vtt(cues),
            "WEBVTT\n\n"
            "00:59:59.999 --> 01:00:00.000\nчас\n\n"
            "01:02:03.004 --> 10:20:30.045\nдальше\n\n"
            "99:59:59.999 --> 100:00:00.000\nза краем\n\n");
}

// The cues of Vtt's or Srt's output: [from, to] and the text lines.
struct Parsed {
  int64_t from = 0, to = 0;
  // A VTT voice tag or an SRT speaker label stays in the first line, and character references are
  // not decoded.
  std::vector<std::string> lines;
};

// from_chars stops at the first character that is not a digit, and the + 1 steps over it, so ":",
// "," and "." all work and the hours may have any width. "00:00:05,577" gives 5577.
int64_t Ms(std::string_view t) {  // HH:MM:SS.mmm or HH:MM:SS,mmm
  int64_t h = 0, m = 0, s = 0, ms = 0;
  const char* p = t.data();
  p = std::from_chars(p, t.data() + t.size(), h).ptr + 1;
  p = std::from_chars(p, t.data() + t.size(), m).ptr + 1;
  p = std::from_chars(p, t.data() + t.size(), s).ptr + 1;
  std::from_chars(p, t.data() + t.size(), ms);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Cues are split at empty lines, which works because the writers put no empty line inside a cue.
// Dropping each CR before an LF first lets one loop read both formats.
std::vector<Parsed> Parse(std::string_view file) {
  std::string text;  // with LF line ends, after the header
  const bool srt = file.starts_with("\xEF\xBB\xBF");
  file.remove_prefix(srt ? 3 : std::string_view("WEBVTT\n\n").size());
  for (size_t i = 0; i < file.size(); ++i) {
    if (srt && file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  std::vector<Parsed> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find("\n\n");
    std::string_view block = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    if (srt) block.remove_prefix(block.find('\n') + 1);  // the cue's number
    Parsed p;
    const size_t nl = block.find('\n');
    const std::string_view times = block.substr(0, nl);
    // The line reads "from --> to", so the first and the last blank bound the two times.
    p.from = Ms(times.substr(0, times.find(' ')));
    p.to = Ms(times.substr(times.rfind(' ') + 1));
    block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
    while (!block.empty()) {
      const size_t e = block.find('\n');
      p.lines.emplace_back(block.substr(0, e));
      block.remove_prefix(e == std::string_view::npos ? block.size() : e + 1);
    }
    out.push_back(std::move(p));
  }
  return out;
}

TEST(Subtitles, AnyCuesComeOutShortOrderedAndApart) {
  // None of these cues has a speaker or markup, so both formats must give the same lines. In the
  // first case the two cues starting at 0 keep their order: the second waits until 1000 and, its
  // own end of 500 being past, lasts 1 ms.
  struct Case {
    std::string name;
    std::vector<Cue> cues;
    std::vector<std::vector<std::string>> lines;  // of every cue shown, in order
  } cases[] = {
      {"out of order: sorted by start, equal starts kept in their order",
       {{5000, 6000, "", "третья"}, {0, 1000, "", "первая"}, {0, 500, "", "вторая"}},
       {{"первая"}, {"вторая"}, {"третья"}}},
      {"empty and blank texts are left out",
       {{0, 1000, "", ""}, {1000, 2000, "", " \t\r\n "}, {2000, 3000, "", "есть"}},
       {{"есть"}}},
      {"breaks, tabs, controls and runs of blanks become one blank",
       {{0, 1000, "", "  раз\r\n\r\nдва\tтри\x01четыре  "}},
       {{"раз два три четыре"}}},
      {"a word longer than a line is cut at the line's end",
       {{0, 1000, "", std::string(50, 'a') + " b"}},
       {{std::string(42, 'a'), std::string(8, 'a') + " b"}}},
      {"bad UTF-8 shows as U+FFFD",
       {{0, 1000, "",
         "a\xff"
         "b"}},
       {{"a\xEF\xBF\xBD"
         "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> got;
    for (const Parsed& p : Parse(Vtt(c.cues))) got.push_back(p.lines);
    EXPECT_EQ(got, c.lines);
    got.clear();
    for (const Parsed& p : Parse(Srt(c.cues))) got.push_back(p.lines);
    EXPECT_EQ(got, c.lines);
  }

  // Overlaps, zero and negative lengths and times before the start, mixed
  // with long texts: every cue keeps to two lines of 42, starts after the
  // one before has ended, and lasts.
  std::vector<Cue> mixed;
  uint32_t seed = 7;
  // A fixed seed and wrapping unsigned arithmetic give the same cues on every run. The shift drops
  // the low bits, which repeat after short periods in such a generator.
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int64_t>((seed >> 8) % n);
  };
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int64_t w = next(40); w >= 0; --w) text += std::string(1 + next(12), 'x') + " ";
    // Starts run from -1000 to 598,999 ms and lengths from -2000 to 27,999 ms, so some cues begin
    // before 0 and some end before they start.
    const int64_t from = next(600'000) - 1000;
    mixed.push_back({from, from + next(30'000) - 2000, next(3) ? "Говорящий 1" : "", text});
  }
  for (const std::string& file : {Srt(mixed), Vtt(mixed)}) {
    const std::vector<Parsed> shown = Parse(file);
    // Every text has at least one word, so no cue is dropped, and the long ones split into
    // several. The check also keeps the loop below from passing on an empty result.
    ASSERT_GT(shown.size(), mixed.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(shown[i].from, 0);
      EXPECT_GT(shown[i].to, shown[i].from);
      if (i > 0) {
        EXPECT_GE(shown[i].from, shown[i - 1].to);
      }
      ASSERT_GE(shown[i].lines.size(), 1u);
      EXPECT_LE(shown[i].lines.size(), 2u);
      for (std::string line : shown[i].lines) {
        // The voice tag is not shown text and must not count towards the 42 characters. An SRT
        // label does count, so it stays.
        if (line.starts_with("<v ")) line.erase(0, line.find('>') + 1);
        EXPECT_FALSE(line.empty());
        EXPECT_LE(base::utf8::Count(line), kLineChars) << line;
      }
    }
  }
}

TEST(Subtitles, NoCues) {
  EXPECT_EQ(Srt({}), "\xEF\xBB\xBF");
  EXPECT_EQ(Vtt({}), "WEBVTT\n\n");
}

}  // namespace
}  // namespace exporter
