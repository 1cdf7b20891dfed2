/*
 * Decides what a page's key field stands for: KeyFromPage tells a mask from typed text with
 * IsMaskText, then gives back the stored key only if the text equals MaskKey's output and
 * SameOrigin, which compares Origin results, accepts the address.
 */
#include "host/settings_keys.h"

#include "base/utf8.h"

namespace host {
namespace {

constexpr std::string_view kMask = "***";

// "scheme://host:port" in lower case with the default port spelled out;
// "" for an address without a scheme.
std::string Origin(std::string_view url) {
  url = base::utf8::Trim(url);
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  const std::string scheme = base::utf8::Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string authority = base::utf8::Lower(rest);
  const size_t colon = authority.rfind(':');
  // A colon with a "]" after it is part of an IPv6 address, not a port: "[::1]" gets the default
  // port, "[::1]:8091" keeps its own.
  const bool has_port =
      colon != std::string::npos && authority.find(']', colon) == std::string::npos;
  if (!has_port) authority += scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  return scheme + "://" + authority;
}

}  // namespace

std::string MaskKey(std::string_view key) {
  if (key.empty()) return "";
  if (key.size() <= 8) return std::string(kMask);
  return std::string(kMask) + std::string(key.substr(key.size() - 4));
}

bool IsMaskText(std::string_view text) { return base::utf8::Trim(text).substr(0, 3) == kMask; }

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::string oa = Origin(a);
  // Two addresses without a scheme both give "", and the empty check keeps them from matching.
  return !oa.empty() && oa == Origin(b);
}

KeyUse KeyFromPage(std::string_view sent, const StoredKey& stored, std::string_view base) {
  const std::string_view text = base::utf8::Trim(sent);
  if (text.empty()) return {};
  if (!IsMaskText(text)) return {std::string(text), false};
  // A slot stored without an address matches only a blank `base`, since SameOrigin never accepts
  // an empty one.
  const bool same =
      stored.base.empty() ? base::utf8::Trim(base).empty() : SameOrigin(stored.base, base);
  if (!stored.key.empty() && text == MaskKey(stored.key) && same) return {stored.key, false};
  return {"", true};
}

}  // namespace host
