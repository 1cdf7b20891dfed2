/*
 * Reduces a phrase to bare folded words with single blanks between them and compares the result
 * with the fixed commands. Since the comparison is of the whole string, one extra word makes the
 * phrase plain text.
 */
#include "core/voice_commands.h"

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/replacements.h"

namespace core {
namespace {

bool IsMark(char32_t cp) {
  return std::u32string_view(U".,!?…;:«»\"—–").find(cp) != std::u32string_view::npos;
}

}  // namespace

VoiceCommand MatchVoiceCommand(std::string_view phrase) {
  const std::string folded = FoldText(phrase);
  std::string words;
  bool blank = false;  // a blank is due before the next character
  for (size_t i = 0; i < folded.size();) {
    int len;
    const char32_t cp = base::utf8::Decode(folded, i, &len);
    i += static_cast<size_t>(len);
    if (IsMark(cp)) continue;
    if (base::utf8::IsSpace(cp)) {
      // Set only once a word has begun, which drops leading blanks; a trailing one is never
      // written because no character follows it.
      blank = !words.empty();
      continue;
    }
    if (blank) words += ' ';
    blank = false;
    base::utf8::Append(&words, cp);
  }
  if (words == "новая строка") return VoiceCommand::kNewLine;
  if (words == "новый абзац") return VoiceCommand::kNewParagraph;
  if (words == "удали последнее") return VoiceCommand::kDeleteLast;
  if (words == "отправь") return VoiceCommand::kSend;
  return VoiceCommand::kNone;
}

}  // namespace core
