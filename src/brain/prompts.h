// Command language and prompt building for the brain.
//
// The user gives the brain commands by voice at the end of a dictated phrase,
// addressing the program by name («…, Слогарь, сделай короче»), by a command
// button (Chip), or by a typed prompt. These functions recognise a spoken
// command, choose the status label, build the messages sent to the model, cut
// the model's answer down to one variant and join a continuation to the
// previous answer. They keep no state and do no input or output: thread-safe.
// Text is UTF-8; invalid bytes in the input come out as U+FFFD.
//
//   auto cmd = brain::ParseCommand("Купить хлеб. Слогарь, сделай списком");
//   if (cmd.found) {
//     auto msgs = brain::WithSystem(
//         brain::MessagesFor(cmd.before, cmd.command, false, cfg_dictation, cfg_selection),
//         cfg_system);
//     ...  // brain::Chat(...), then brain::OneVariant(answer)
//   }
#ifndef SLOGAR_BRAIN_PROMPTS_H_
#define SLOGAR_BRAIN_PROMPTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "brain/chat.h"
#include "core/config.h"

namespace brain {

// A command button: its caption and the instruction sent to the model. The
// built-in instructions used when the configured ones are blank are
// core::kBuiltinDictationPrompt and core::kBuiltinSelectionPrompt.
using Chip = core::Chip;

// Put in front of the command in the system message.
inline constexpr char kCommandLeadIn[] = "\n\nКоманда пользователя к тексту: ";
inline constexpr char kOneVariantRule[] =
    "Дай ровно один вариант готового текста: без «или так», без вариантов на выбор, без "
    "пояснений до и после.";
inline constexpr char kContextNoteHead[] =
    "Для справки: текст документа вокруг этого места. Он нужен только чтобы понять тему, тон и "
    "термины; не переписывай его, не включай в ответ и не отвечай на него.";
inline constexpr char kContextBeforeLabel[] = "\n\nТекст перед этим местом:\n";
inline constexpr char kContextAfterLabel[] = "\n\nТекст после этого места:\n";

struct ParsedCommand {
  std::string before;   // the dictated text before the address, trimmed
  std::string command;  // the text after the address, trimmed
  bool found = false;   // both are non-empty
};

// Recognises «dictated text, Слогарь, command». The last address that is a
// word of its own splits the phrase; an address with nothing dictated before
// it is no command. Dashes and commas that ended the dictated text go.
ParsedCommand ParseCommand(std::string_view phrase);

// The command without an address at its very start, trimmed.
std::string StripAddress(std::string_view command);

// The status text shown while the command runs ("Сокращаю…", ...).
std::string ActionLabel(std::string_view command);

// A system message (the prompt for dictation or for a selection, falling back
// to the built-in one when blank, the command and the one-variant rule) and a
// user message holding `text` unchanged.
std::vector<Message> MessagesFor(std::string_view text, std::string_view command, bool selection,
                                 std::string_view dictation_prompt,
                                 std::string_view selection_prompt);

// Puts the user's global system prompt in front of `messages` (into the first
// system message, or as a new one). A blank prompt returns them unchanged.
std::vector<Message> WithSystem(std::vector<Message> messages, std::string_view system_prompt);

// The note about the document text around a selection; empty when both are.
std::string ContextNote(std::string_view before, std::string_view after);

// The answer without a preamble («Вот исправленный текст:») and without the
// further variants the model offered after the first («Или так:»).
std::string OneVariant(std::string_view answer);

// `previous` and its continuation: joined by a blank when the sentence goes
// on, by a blank line when it ended, as they are around a line feed.
std::string JoinContinuation(std::string_view previous, std::string_view continuation);

}  // namespace brain

#endif  // SLOGAR_BRAIN_PROMPTS_H_
