// Target: a place dictated text goes to (an editor field of the main page, a
// word-processor document, another program's window).
//
// The core calls a target from background tasks (recognition, finishing,
// transcription), never two calls at once for one session; every
// implementation must accept calls from any thread.
//
//   target->Insert(" второе предложение");
//   if (!target->ReplaceSession(old_text, tidied)) CopyToClipboard(tidied);
#ifndef SLOGAR_CORE_TARGET_H_
#define SLOGAR_CORE_TARGET_H_

#include <string>

namespace core {

class Target {
 public:
  virtual ~Target() = default;

  // Inserts `text` at the caret, replacing the selection if there is one.
  // Called once per phrase with its separator (blank or paragraph break)
  // already in front of it.
  virtual void Insert(const std::string& text) = 0;

  // A short name: "chat" for the chat composer, "field" for other editors,
  // "word:<document>", "window:<title>".
  virtual std::string Name() = 0;

  // Replaces the text this session inserted (`old_text` in full, paragraph
  // breaks as CR LF) by `new_text`; false, changing nothing, when the old
  // text can no longer be found or replaced.
  virtual bool ReplaceSession(const std::string& old_text, const std::string& new_text) = 0;

  // The text selected now; empty when none.
  virtual std::string Selection() = 0;

  // Optional: true when the target's text is Markdown (the page's editors).
  virtual bool Markdown() { return false; }

  // Optional: plain `text` as the target holds it when Insert puts it there
  // (escaped in a Markdown target), so that it can be put back as it was.
  virtual std::string Literal(const std::string& text) { return text; }

  // Optional: sends what the target holds, as its own send button would
  // (the chat composer; Enter in another program's window). False when the
  // target has nothing that sends, or did not send.
  virtual bool Submit() { return false; }

  // Optional: the document text around the insertion point; false when the
  // target cannot tell.
  virtual bool Context(std::string* before, std::string* after) {
    (void)before;
    (void)after;
    return false;
  }
};

}  // namespace core

#endif  // SLOGAR_CORE_TARGET_H_
