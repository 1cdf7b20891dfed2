/*
 * Runs a table of phrases through MatchVoiceCommand, covering case, spacing, punctuation and near
 * misses that must stay text.
 */
#include "core/voice_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

TEST(VoiceCommandsTest, WholePhrasesOnly) {
  struct Case {
    std::string phrase;
    VoiceCommand want;
  };
  // "послёднее" matches because folding turns "ё" into "е". "отправь-ка" does not, as the hyphen
  // is no mark to be dropped, and "новаястрока" fails because no blank is ever put in.
  const Case cases[] = {
      {"новая строка", VoiceCommand::kNewLine},
      {"Новая строка.", VoiceCommand::kNewLine},
      {"  НОВАЯ   строка  ", VoiceCommand::kNewLine},
      {"«Новый абзац»!", VoiceCommand::kNewParagraph},
      {"новый абзац…", VoiceCommand::kNewParagraph},
      {"Удали последнее", VoiceCommand::kDeleteLast},
      {"удали, последнее!", VoiceCommand::kDeleteLast},
      {"удали послёднее", VoiceCommand::kDeleteLast},
      {"Отправь.", VoiceCommand::kSend},
      {"— отправь?", VoiceCommand::kSend},
      {"новая строка и всё", VoiceCommand::kNone},
      {"Отправь письмо", VoiceCommand::kNone},
      {"новаястрока", VoiceCommand::kNone},
      {"отправь-ка", VoiceCommand::kNone},
      {"", VoiceCommand::kNone},
      {"...", VoiceCommand::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchVoiceCommand(c.phrase), c.want) << c.phrase;
  }
}

}  // namespace
}  // namespace core
