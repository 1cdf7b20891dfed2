/*
 * Checks that the JSON helpers cope with broken UTF-8, cut-off text, script markup and lone
 * surrogates, comparing each result with the exact text expected.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonTest, DumpReplacesBadUtf8AndParseNeverThrows) {
  // The literal is split because a hex escape takes in every hex digit that follows, so the b
  // would become part of it.
  Json j = {{"t", std::string("a\xFF"
                              "b")}};
  EXPECT_EQ(Dump(j),
            "{\"t\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_FALSE(Parse("{\"a\":").has_value());
  EXPECT_FALSE(Parse("").has_value());
  auto back = Parse(Dump(Json{{"ключ", "значение"}, {"n", 5}}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["ключ"], "значение");
}

TEST(JsonTest, ScriptEscape) {
  std::string text = Dump(Json("</script>&\u2028\u2029ы"));
  EXPECT_EQ(ScriptEscape(text), "\"\\u003c/script\\u003e\\u0026\\u2028\\u2029ы\"");
  // The replacements are ordinary JSON escapes, so parsing the escaped text gives back the
  // original string.
  EXPECT_EQ(Parse(ScriptEscape(text))->get<std::string>(), "</script>&\u2028\u2029ы");
}

TEST(JsonTest, PageMessageSurrogates) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"t":"a\uD800b"})", "a\uFFFDb"}, {R"({"t":"\uDC00"})", "\uFFFD"},
      {R"({"t":"\uD83D\uDE00"})", "😀"},    {R"({"t":"\uD83D\u0041"})", "\uFFFDA"},
      {R"({"t":"\\uD800"})", "\\uD800"},  // an escaped backslash, not an escape
      {R"({"t":"\\\uD800"})", "\\\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto j = ParsePageMessage(c.in);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ((*j)["t"].get<std::string>(), c.want);
  }
  // Repairing surrogates does not make malformed JSON acceptable: the parse still answers nullopt.
  EXPECT_FALSE(ParsePageMessage("{").has_value());
}

}  // namespace
}  // namespace base
