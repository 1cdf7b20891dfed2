// What the end of a dictation session asks of the language-model brain. The
// session decides that the brain is wanted (it is on, and the text holds a
// spoken command, was spoken over a selection, or is to be tidied); the
// brain commands do the rest and report it.
//
// Called on the session's finishing task; implementations are thread-safe.
//
//   brain->FinishDictation(target, session_text, selection_at_start);
#ifndef SLOGAR_CORE_BRAIN_SEAM_H_
#define SLOGAR_CORE_BRAIN_SEAM_H_

#include <memory>
#include <string>

#include "core/target.h"

namespace core {

class SessionBrain {
 public:
  virtual ~SessionBrain() = default;

  // The dictation into `target` ended with `text` (all of it, as inserted).
  // With a non-blank `selection` (the target's selection when the session
  // started) `text` is a command over that selection; otherwise a command
  // spoken at the end of `text` is applied to the words before it, and
  // without one the first chip's command tidies the whole text. Blocks until
  // the answer is placed (or copied to the clipboard) and reported.
  virtual void FinishDictation(const std::shared_ptr<Target>& target, const std::string& text,
                               const std::string& selection) = 0;
};

}  // namespace core

#endif  // SLOGAR_CORE_BRAIN_SEAM_H_
