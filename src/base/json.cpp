/*
 * Wraps nlohmann::json so that malformed text gives nullopt and bad UTF-8 gives U+FFFD instead of
 * an exception. Page messages first go through a scan that rewrites unpaired surrogate escapes,
 * then through the same Parse(). The functions keep no state between calls.
 */
#include "base/json.h"

namespace base {
namespace {

template <typename J>
std::optional<J> ParseAs(std::string_view text) {
  J j = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at s[i] ('\\'), or -1.
int EscapeUnit(std::string_view s, size_t i) {
  // The size check comes first, so an index near or past the end answers -1 without being read.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string Dump(const Json& j, int indent, char indent_char) {
  return j.dump(indent, indent_char, false, Json::error_handler_t::replace);
}

std::string Dump(const OrderedJson& j, int indent, char indent_char) {
  return j.dump(indent, indent_char, false, OrderedJson::error_handler_t::replace);
}

std::optional<Json> Parse(std::string_view text) { return ParseAs<Json>(text); }

std::optional<OrderedJson> ParseOrdered(std::string_view text) {
  return ParseAs<OrderedJson>(text);
}

std::string ScriptEscape(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 16);
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' &&
               (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
      // In UTF-8 these two are E2 80 A8 and E2 80 A9. The last two bytes are skipped here and the
      // loop's ++i passes the first.
      out += t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<Json> ParsePageMessage(std::string_view text) {
  std::string fixed;
  fixed.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      fixed.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {  // \\ \" \n ...: copy both
      fixed.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    int unit = EscapeUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = EscapeUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        fixed.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      fixed += "\\uFFFD";
      i += 6;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      fixed += "\\uFFFD";
      i += 6;
      continue;
    }
    fixed.push_back(text[i++]);
  }
  return Parse(fixed);
}

}  // namespace base
