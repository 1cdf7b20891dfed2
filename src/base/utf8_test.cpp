/*
 * Checks the UTF-8 helpers in two ways: random mixes of valid and malformed pieces are compared
 * with a separately written splitter, and fixed cases pin down UTF-16 offsets, white space, case
 * mapping and trimming. The splitter's list of points gives the expected count and the expected
 * prefixes and suffixes. The sanitized copy of the same string then goes through the UTF-16 round
 * trip.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace base::utf8 {
namespace {

// A straightforward reference: the code points of well-formed UTF-8, each bad
// byte one point.
std::vector<std::string> ReferencePoints(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence. C0
    // and F5 still pass here and are rejected by the value check below.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      std::u32string one;
      // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
      // for four.
      char32_t cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

TEST(Utf8Test, RandomTextSplitsLikeTheReference) {
  // The fixed seed makes every run produce the same strings, so a failure can be repeated.
  std::mt19937 rng(42);
  // The malformed pieces are a byte that is never valid, two truncated sequences, an encoded
  // surrogate, an overlong form and a value just above U+10FFFF.
  const std::vector<std::string> pieces = {"a",
                                           "я",
                                           "€",
                                           "😀",
                                           "\xFF",
                                           "\xC3",
                                           "\xE2\x82",
                                           " ",
                                           "\xED\xA0\x80",
                                           "\xC0\xAF",
                                           "\xF4\x90\x80\x80"};
  for (int round = 0; round < 500; ++round) {
    std::string s;
    int n = rng() % 12;
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(s));
    auto ref = ReferencePoints(s);
    ASSERT_EQ(Count(s), static_cast<int64_t>(ref.size()));
    for (size_t k = 0; k <= ref.size(); ++k) {
      std::string first, last;
      for (size_t j = 0; j < k; ++j) first += ref[j];
      for (size_t j = ref.size() - k; j < ref.size(); ++j) last += ref[j];
      EXPECT_EQ(First(s, k), first);
      EXPECT_EQ(Last(s, k), last);
    }
    std::string clean = Sanitize(s);
    EXPECT_TRUE(Valid(clean));
    // Each bad byte turns into exactly one U+FFFD, so the count does not change.
    EXPECT_EQ(Count(clean), Count(s));
    // Only the sanitized text can survive the round trip, since ToUtf16 turns bad bytes into
    // U+FFFD.
    EXPECT_EQ(FromUtf16(ToUtf16(clean)), clean);
    EXPECT_EQ(Utf16Length(s), static_cast<int64_t>(ToUtf16(s).size()));
    for (size_t cut = 0; cut <= s.size(); ++cut) {
      std::string_view c = CutBytes(s, cut);
      EXPECT_LE(c.size(), cut);
      // A cut inside a valid sequence would raise the sum: "€" split after two bytes would count 2
      // + 1 instead of 1.
      EXPECT_EQ(Count(c) + Count(s.substr(c.size())), Count(s)) << "cut " << cut;
    }
  }
}

TEST(Utf8Test, Utf16Offsets) {
  const std::string s = "я😀b";  // units: я=1, 😀=2, b=1
  struct Case {
    int64_t u16;
    size_t byte;
  } cases[] = {{0, 0}, {1, 2}, {2, 6}, {3, 6}, {4, 7}, {9, 7}, {-1, 0}};
  // Offsets 9 and -1 check the clamping at both ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u16);
    EXPECT_EQ(ByteOffset(s, c.u16), c.byte);  // inside the pair: to the next point
  }
  EXPECT_EQ(Utf16Offset(s, 2), 1);
  EXPECT_EQ(Utf16Offset(s, 6), 3);
  EXPECT_EQ(Utf16Offset(s, 3), 3);  // inside 😀: to its end
  EXPECT_EQ(FromUtf16(u"a\xD800z"), "a\xEF\xBF\xBDz");
}

TEST(Utf8Test, SpaceLowerAndTrim) {
  EXPECT_TRUE(IsSpace(U' '));
  EXPECT_TRUE(IsSpace(0x00A0));
  EXPECT_TRUE(IsSpace(0x3000));
  EXPECT_FALSE(IsSpace(U'x'));
  EXPECT_FALSE(IsSpace(0x200B));  // zero width space is not White_Space
  EXPECT_EQ(Lower("/home/ИВАН/Data ЁЖ Ǆ"), "/home/иван/data ёж ǆ");
  EXPECT_EQ(Lower("ĀĂ\xFF"), "āă\xFF");
  // Both U+01C4 and U+01C5 lower-case to ǆ, so that row checks that the smaller one is chosen. The
  // last three rows have no upper-case partner and must come back unchanged.
  for (auto [lower, upper] : {std::pair<char32_t, char32_t>{U'ж', U'Ж'},
                              {U'ё', U'Ё'},
                              {U'q', U'Q'},
                              {U'ǆ', U'Ǆ'},
                              {U'Ж', U'Ж'},
                              {U'1', U'1'},
                              {U'😀', U'😀'}}) {
    EXPECT_EQ(ToUpper(lower), upper) << static_cast<uint32_t>(lower);
  }
  EXPECT_EQ(Trim("\u00a0 \t слово  \u3000"), "слово");
  // Trimming from the front consumes everything, so the backward pass has nothing left to do.
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace base::utf8
