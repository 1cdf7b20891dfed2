/*
 * Tests decoding on a hand-made vocabulary and parsing on byte strings built by small helpers. The
 * damaged inputs check that entries read before the damage are kept.
 */
#include "asr/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace asr {
namespace {

// Protocol-buffers pieces, small enough to read by eye.
std::string Len(int field, const std::string& payload) {
  // Key and length take one byte each, so the field must be below 16 and the payload under 128
  // bytes.
  return std::string(1, static_cast<char>(field << 3 | 2)) +
         std::string(1, static_cast<char>(payload.size())) + payload;
}
std::string Entry(const std::string& text) {
  // Behind the text come a four-byte field 2 and a varint field 3. The explicit length 5 keeps the
  // zero bytes in the string.
  return Len(1, Len(1, text) + std::string("\x15\x00\x00\x80\xbf", 5) + "\x18\x01");
}

TEST(TokenizerTest, DecodeJoinsPiecesAndTrims) {
  // Four pieces take numbers 0 to 3, which makes 4 the blank.
  Tokenizer tok({"\u2581При", "вет", "\u2581мир", "\u2581"});
  struct Case {
    std::vector<int64_t> tokens;
    std::string text;
  } cases[] = {
      {{0, 1}, "Привет"},
      {{0, 1, 2}, "Привет мир"},
      {{0, 1, 3}, "Привет"},          // a trailing "▁" leaves no space
      {{0, 4, -1, 99, 1}, "Привет"},  // the blank and unknown numbers are skipped
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tok.Decode(c.tokens), c.text);
  }
  EXPECT_EQ(tok.BlankID(), 4);
}

TEST(TokenizerTest, ReadsPiecesAndStopsQuietlyAtDamage) {
  const std::string two = Entry("\u2581да") + Entry("нет");
  struct Case {
    const char* name;
    std::string bytes;
    // An entry without text expects {"", "a"}, which is not an empty list. In the random bytes the
    // first key ends in wire type 3, so nothing is read.
    std::vector<std::string> pieces;  // empty: kErrBadTokenizer
  } cases[] = {
      {"two entries and a skipped trainer spec",
       two + Len(2, Len(1, "x")) + "\x20\x05" + "\x29" + std::string(8, 'z') + "\x35zzzz",
       {"\u2581да", "нет"}},
      {"entry without text", Len(1, std::string("\x18\x01", 2)) + Entry("a"), {"", "a"}},
      {"text longer than its entry is cut", Len(1, std::string("\x0a\x05") + "ab"), {"ab"}},
      {"a varint of 11 bytes ends the walk",
       two + std::string(10, '\xff') + "\x01" + Entry("x"),
       {"\u2581да", "нет"}},
      {"wire type 3 ends the walk", two + "\x0b" + Entry("x"), {"\u2581да", "нет"}},
      {"an entry past the end ends the walk", two + "\x0a\x7f" + "abc", {"\u2581да", "нет"}},
      {"a length near 2^64 ends the walk",
       two + "\x0a" + std::string(9, '\xff') + "\x01" + "abc",
       {"\u2581да", "нет"}},
      {"random bytes", std::string("\xf3\x91\x07\x33\xe1\x5c\x9b", 7), {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tokenizer tok;
    base::Error err = NewTokenizer(c.bytes, &tok);
    if (c.pieces.empty()) {
      EXPECT_TRUE(err.Is(kErrBadTokenizer));
    } else {
      // Damage after the first piece is still a success.
      ASSERT_TRUE(err.ok());
      EXPECT_EQ(tok.Pieces(), c.pieces);
    }
  }
}

}  // namespace
}  // namespace asr
