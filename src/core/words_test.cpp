/*
 * Checks CountWords on a table: blank text gives 0, a run of blanks separates once, and
 * punctuation does not split, so "a-b,c" is one word.
 */
#include "core/words.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(CountWords, RunsOfNonBlanks) {
  const struct {
    const char* text;
    int words;
  } cases[] = {
      {"", 0},
      {"   \r\n\t", 0},
      {"слово", 1},
      {"Купить  хлеб\r\n\r\nи молоко.", 4},
      {"\u00a0раз\u2003два\u3000", 2},  // no-break, em and ideographic spaces
      {"a-b,c", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CountWords(c.text), c.words);
  }
}

}  // namespace
}  // namespace core
