// JSON helpers around nlohmann::json that never throw.
//
// Dump() replaces invalid UTF-8 with U+FFFD instead of throwing; Parse()
// answers nullopt for malformed text; ScriptEscape() makes a dumped value safe
// to embed in a <script> element or a script string; ParsePageMessage() reads
// a message from a page, whose lone UTF-16 surrogate escapes would otherwise
// fail the whole parse. Thread-safe (pure functions).
#ifndef SLOGAR_BASE_JSON_H_
#define SLOGAR_BASE_JSON_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact (indent < 0) or indented text; invalid UTF-8 becomes U+FFFD.
std::string Dump(const Json& j, int indent = -1, char indent_char = ' ');
std::string Dump(const OrderedJson& j, int indent = -1, char indent_char = ' ');

std::optional<Json> Parse(std::string_view text);
std::optional<OrderedJson> ParseOrdered(std::string_view text);

// Escapes `<` `>` `&` U+2028 U+2029 as \uXXXX in dumped JSON text, so that
// the text can stand inside a script.
std::string ScriptEscape(std::string_view json_text);

// Turns each \uD800-\uDFFF escape that is not part of a valid pair into
// \uFFFD (an escaped backslash does not start an escape), then parses.
std::optional<Json> ParsePageMessage(std::string_view text);

}  // namespace base

#endif  // SLOGAR_BASE_JSON_H_
