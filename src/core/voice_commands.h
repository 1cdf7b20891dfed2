// Voice commands: a recognised phrase that is nothing but one of a few
// fixed words steers the dictation instead of being typed: «новая строка»,
// «новый абзац», «удали последнее», «отправь».
//
// The whole phrase must be the command: folded (lower case, «ё» as «е»),
// runs of white space as one blank, and the marks . , ! ? … ; : « » " — –
// left out. «Новая строка.» is one; «новая строка и всё» and «Отправь
// письмо» are text.
//
//   if (core::MatchVoiceCommand("Новый абзац!") == core::VoiceCommand::kNewParagraph) ...
//
// Pure; any thread.
#ifndef SLOGAR_CORE_VOICE_COMMANDS_H_
#define SLOGAR_CORE_VOICE_COMMANDS_H_

#include <string_view>

namespace core {

enum class VoiceCommand {
  kNone,          // plain text
  kNewLine,       // «новая строка»: CR LF
  kNewParagraph,  // «новый абзац»: two CR LF
  kDeleteLast,    // «удали последнее»: the last phrase or break goes
  kSend,          // «отправь»: the target sends what it holds
};

VoiceCommand MatchVoiceCommand(std::string_view phrase);

}  // namespace core

#endif  // SLOGAR_CORE_VOICE_COMMANDS_H_
