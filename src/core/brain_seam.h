// What the end of a dictation session asks of the language-model brain: the
// replacement of the dictated text by the model's answer, the command spoken
// over a selection, and the undo record. The brain commands fill it in; with
// the brain off the session never calls it.
//
// Called on the session's finishing task; implementations are thread-safe.
//
//   std::string out;
//   base::Error err = brain->TransformFor(target.get(), text, command, false, &out);
//   if (brain->Cancelled()) return;  // the status is already said
#ifndef SLOGAR_CORE_BRAIN_SEAM_H_
#define SLOGAR_CORE_BRAIN_SEAM_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "core/target.h"

namespace core {

class SessionBrain {
 public:
  virtual ~SessionBrain() = default;

  // The model's version of `text` after `command` (over a selection when
  // `selection`), shaped for `target` (Markdown, document context); target
  // may be null.
  virtual base::Error TransformFor(Target* target, const std::string& text,
                                   const std::string& command, bool selection,
                                   std::string* out) = 0;

  // True when the user cancelled the request that just returned; it then
  // has reported "Отменено — текст оставлен как есть" itself.
  virtual bool Cancelled() = 0;

  // Runs a command spoken over the selection `selected` of `target`, on the
  // calling task (it takes the busy guard itself).
  virtual void SelectionCommand(const std::shared_ptr<Target>& target, const std::string& selected,
                                const std::string& spoken) = 0;

  // Remembers a successful replacement for "Вернуть как было".
  virtual void RememberUndo(const std::shared_ptr<Target>& target, const std::string& old_text,
                            const std::string& new_text) = 0;
};

}  // namespace core

#endif  // SLOGAR_CORE_BRAIN_SEAM_H_
