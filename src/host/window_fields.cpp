#include "host/window_fields.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>
#include <vector>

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
bool BlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether a "<" followed by `rest` could begin a tag of the dialect: it does
// begin one, or the text ends before that can be told.
bool MayStartTag(std::string_view rest) {
  std::string lower(rest.substr(0, 6));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view tag : {"u", "/u", "span", "/span", "br", "/br"}) {
    if (lower.compare(0, tag.size(), tag) == 0) return true;
    if (lower.size() < tag.size() && tag.compare(0, lower.size(), lower) == 0) return true;
  }
  return false;
}

std::string EscapeText(std::string_view line) {
  static constexpr std::string_view kNbsp = "\xC2\xA0";
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (line.compare(i, kNbsp.size(), kNbsp) == 0) {
      out += ' ';
      ++i;
      continue;
    }
    if (c == '\\' || c == '*' || c == '~' || c == '|' ||
        (c == '<' && MayStartTag(line.substr(i + 1))))
      out += '\\';
    out += c;
  }
  return out;
}

// A backslash before a line's block marker: "#"…"######" and a blank or
// tab, ">", a rule of "-" or "_", or (after any indentation) "-", "+" or
// one to nine digits with "." or ")" and a blank or tab. "*" and "|" forms
// are escaped as text already.
std::string EscapeLine(std::string line) {
  size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  const bool heading =
      hashes >= 1 && hashes <= 6 && hashes < line.size() && BlankOrTab(line[hashes]);
  bool rule = false;
  if (!line.empty() && (line[0] == '-' || line[0] == '_')) {
    size_t n = 0;
    while (n < line.size() && line[n] == line[0]) ++n;
    size_t end = n;
    while (end < line.size() && BlankOrTab(line[end])) ++end;
    rule = n >= 3 && end == line.size();
  }
  if (heading || rule || (!line.empty() && line[0] == '>')) return "\\" + line;
  size_t q = 0;
  while (q < line.size() && BlankOrTab(line[q])) ++q;
  size_t m = q;
  if (m < line.size() && (line[m] == '-' || line[m] == '+')) {
    ++m;
  } else {
    while (m < line.size() && m - q < 10 && Digit(line[m])) ++m;
    const size_t digits = m - q;
    if (digits < 1 || digits > 9 || m >= line.size() || (line[m] != '.' && line[m] != ')'))
      return line;
    ++m;
  }
  if (m < line.size() && BlankOrTab(line[m])) line.insert(q, 1, '\\');
  return line;
}

// A letter or a decimal digit starts `s`.
bool StartsWithWordChar(std::string_view s) {
  static const RE2 kWordChar("^[\\pL\\p{Nd}]");
  return RE2::PartialMatch(s, kWordChar);
}

}  // namespace

std::string PlainToMarkdown(std::string_view text, bool line_start) {
  std::string out;
  size_t from = 0;
  for (bool first = true;; first = false) {
    const size_t lf = text.find('\n', from);
    const std::string_view line = text.substr(from, lf == std::string_view::npos ? lf : lf - from);
    std::string escaped = EscapeText(line);
    out += first && !line_start ? escaped : EscapeLine(std::move(escaped));
    if (lf == std::string_view::npos) break;
    out += '\n';
    from = lf + 1;
  }
  return out;
}

namespace {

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
    if (Markdown()) piece = PlainToMarkdown(piece, i == 0 || text_[i - 1] == '\n');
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

std::string WebField::Literal(const std::string& text) {
  return Markdown() ? PlainToMarkdown(LfOnly(text), true) : text;
}

bool WebField::ReplaceSession(const std::string& old_text, const std::string& new_text) {
  const std::string plain = LfOnly(old_text);
  // The old text as it stands, else as Insert wrote dictated text (at a
  // line's start or inside one).
  std::vector<std::string> forms = {plain};
  if (Markdown()) forms = {plain, PlainToMarkdown(plain, true), PlainToMarkdown(plain, false)};
  const std::string to = LfOnly(new_text);
  base::Json event;
  {
    std::lock_guard<std::mutex> lock(mu_);
    size_t at = std::string::npos;
    std::string from;
    for (const std::string& form : forms) {
      at = text_.rfind(form);
      from = form;
      if (at != std::string::npos) break;
    }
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
