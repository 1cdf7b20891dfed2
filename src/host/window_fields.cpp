#include "host/window_fields.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace host {

std::string LfOnly(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

namespace {

bool BlankOrLf(char c) { return c == ' ' || c == '\n'; }

// A letter or a decimal digit starts `s`.
bool StartsWithWordChar(std::string_view s) {
  static const RE2 kWordChar("^[\\pL\\p{Nd}]");
  return RE2::PartialMatch(s, kWordChar);
}

base::Json SetText(const std::string& id, const std::string& text, int64_t a, int64_t b) {
  return base::Json{{"id", id}, {"text", text}, {"selStart", a}, {"selEnd", b}};
}

}  // namespace

WebField::WebField(std::string id, Send send) : id_(std::move(id)), send_(std::move(send)) {}

void WebField::Set(std::string text, int64_t a, int64_t b) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ = std::move(text);
  const int64_t len = base::utf8::Utf16Length(text_);
  a_ = std::clamp<int64_t>(a, 0, len);
  b_ = std::clamp<int64_t>(b, a_, len);
}

std::string WebField::Value() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void WebField::SelectionRange(int64_t* a, int64_t* b) const {
  std::lock_guard<std::mutex> lock(mu_);
  *a = a_;
  *b = b_;
}

std::string WebField::Name() { return id_ == "chat" ? "chat" : "field"; }

bool WebField::Markdown() { return id_ == "text" || id_ == "dictaphone"; }

std::string WebField::Selection() {
  std::lock_guard<std::mutex> lock(mu_);
  if (a_ >= b_) return "";
  const size_t i = base::utf8::ByteOffset(text_, a_);
  const size_t j = base::utf8::ByteOffset(text_, b_);
  return j > i ? text_.substr(i, j - i) : "";
}

void WebField::Insert(const std::string& text) {
  std::string piece = LfOnly(text);
  if (piece.empty()) return;  // nothing to add, not even a separating blank
  base::Json event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t i = base::utf8::ByteOffset(text_, a_);
    const size_t j = std::max(i, base::utf8::ByteOffset(text_, b_));
    if (i > 0 && !BlankOrLf(text_[i - 1]) && !BlankOrLf(piece.front())) piece.insert(0, " ");
    const std::string_view after = std::string_view(text_).substr(j);
    const bool trailing = StartsWithWordChar(after) && piece.back() != ' ';
    std::string next = text_.substr(0, i) + piece;
    const int64_t caret = base::utf8::Utf16Length(next);
    if (trailing) next += ' ';
    next.append(after);
    text_ = std::move(next);
    a_ = b_ = caret;
    event = SetText(id_, text_, caret, caret);
    event["follow"] = true;
  }
  send_(event);
}

bool WebField::ReplaceSession(const std::string& old_text, const std::string& new_text) {
  const std::string from = LfOnly(old_text);
  const std::string to = LfOnly(new_text);
  base::Json event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t at = text_.rfind(from);
    if (at == std::string::npos) return false;
    text_.replace(at, from.size(), to);
    a_ = base::utf8::Utf16Offset(text_, at);
    b_ = base::utf8::Utf16Offset(text_, at + to.size());
    event = SetText(id_, text_, a_, b_);
  }
  send_(event);
  return true;
}

std::string BrainFieldId(const std::string& id) { return id == "dictaphone" ? id : "text"; }

}  // namespace host
