// The host's side of the main page's editors: one WebField per editor id
// ("text", "dictaphone", "chat") holds the editor's Markdown and selection as
// the page last mirrored them, and lets the core write into the editor as a
// core::Target. Every change the core makes is sent back to the page as a
// `setText` event.
//
// Offsets are UTF-16 code units, as the page counts them. An offset inside a
// surrogate pair or past the end is taken at the next code-point boundary or
// at the end.
//
//   auto field = std::make_shared<host::WebField>("text", [&](const base::Json& ev) {
//     ui.Post([=] { main->Emit("setText", ev); });
//   });
//   field->Set("Купить хлеб", 11, 11);
//   field->Insert("и молоко");  // "Купить хлеб и молоко", setText sent
//
// Thread-safe: the page's mirror (UI thread) and the core's workers take the
// field's lock; the setText callback runs after the lock is released.
#ifndef SLOGAR_HOST_WINDOW_FIELDS_H_
#define SLOGAR_HOST_WINDOW_FIELDS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/target.h"

namespace host {

// `s` with every CR LF pair turned into LF (lone CRs stay).
std::string LfOnly(std::string_view s);

// Plain text (LF line ends) as the editor dialect writes it, so that it
// reads back as the same text: \ * ~ | and a "<" that could begin one of
// the dialect's tags get a backslash, a non-breaking space becomes a blank,
// and a line that would read as a block form (heading, indented block,
// list item, rule) gets a backslash in front of its marker. The first line
// counts as a line only when `line_start` is true (it begins a line of the
// text it goes into); every later line does.
std::string PlainToMarkdown(std::string_view text, bool line_start);

class WebField : public core::Target {
 public:
  // `send` gets each setText payload: {id, text, selStart, selEnd[, follow]}.
  using Send = std::function<void(const base::Json& set_text)>;

  WebField(std::string id, Send send);

  // The page's mirror: text and selection (b < a is taken as a = b).
  void Set(std::string text, int64_t a, int64_t b);
  std::string Value() const;
  // The selection as UTF-16 offsets.
  void SelectionRange(int64_t* a, int64_t* b) const;

  // core::Target. Dictated text is plain: in the Markdown editors Insert
  // writes it through PlainToMarkdown, and ReplaceSession finds the old
  // text in either form.
  void Insert(const std::string& text) override;
  std::string Literal(const std::string& text) override;
  std::string Name() override;
  bool ReplaceSession(const std::string& old_text, const std::string& new_text) override;
  std::string Selection() override;
  bool Markdown() override;

  const std::string& id() const { return id_; }

 private:
  const std::string id_;
  const Send send_;
  mutable std::mutex mu_;
  std::string text_;  // guarded by mu_
  int64_t a_ = 0;     // guarded by mu_; UTF-16 units
  int64_t b_ = 0;     // guarded by mu_; UTF-16 units
};

// The field id the brain handlers use: "dictaphone" stays, anything else is
// "text".
std::string BrainFieldId(const std::string& id);

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_FIELDS_H_
