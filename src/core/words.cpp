/*
 * Decodes UTF-8 one character at a time and counts each step from white space into a word.
 */
#include "core/words.h"

#include "base/utf8.h"

namespace core {

int CountWords(std::string_view text) {
  int words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    int len = 0;
    const bool space = base::utf8::IsSpace(base::utf8::Decode(text, i, &len));
    if (!space && !in_word) ++words;
    in_word = !space;
    // Advances even on a zero length, so the loop ends.
    i += len > 0 ? len : 1;
  }
  return words;
}

}  // namespace core
