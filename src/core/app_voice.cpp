// Voice commands of a dictation, run by the recognition worker in phrase
// order, so each acts on exactly the text spoken before it.
#include <memory>
#include <string>

#include "base/utf8.h"
#include "core/app.h"
#include "core/voice_commands.h"

namespace core {

bool App::voiceCommand(const std::shared_ptr<Session>& s, const std::string& text) {
  if (!s->commands()) return false;
  const VoiceCommand command = MatchVoiceCommand(text);
  // Over a selection the words are a command for the brain, not for us.
  if (command == VoiceCommand::kNone || !base::utf8::Trim(s->cmd_sel()).empty()) return false;
  auto live = [this, &s](const std::string& all) {
    if (current() == s) events_->Live(all);
  };
  switch (command) {
    case VoiceCommand::kNewLine:
    case VoiceCommand::kNewParagraph:
      s->AppendBreak(command == VoiceCommand::kNewParagraph, live);
      break;
    case VoiceCommand::kDeleteLast:
      switch (s->DropLast(live)) {
        case Session::Drop::kNothing:
          status("Удалять нечего", KindInfo);
          break;
        case Session::Drop::kRefused:
          status("Не удалось удалить последнюю фразу в этом окне", KindWarn);
          break;
        case Session::Drop::kDone:
          break;
      }
      break;
    case VoiceCommand::kSend:
      if (!s->target()->Submit()) {
        status("«Отправь» работает в чате и в окнах других программ", KindWarn);
        break;
      }
      // What was sent is done with: the recording ends, and its finish
      // neither tidies nor runs commands on it.
      s->submitted.store(1);
      stopRecording(s.get());
      break;
    case VoiceCommand::kNone:
      break;
  }
  return true;
}

}  // namespace core
