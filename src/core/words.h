// Word counts for status lines: a word is a run of characters that are not
// white space (Unicode White_Space). Pure; any thread.
//
//   core::CountWords("Купить  хлеб\r\n\r\nи молоко") == 4
#ifndef SLOGAR_CORE_WORDS_H_
#define SLOGAR_CORE_WORDS_H_

#include <string_view>

namespace core {

int CountWords(std::string_view text);

}  // namespace core

#endif  // SLOGAR_CORE_WORDS_H_
