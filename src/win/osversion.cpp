#include "win/osversion.h"

#include <charconv>

namespace win {

std::optional<OsVersion> ParseCurrentVersion(std::string_view text) {
  OsVersion v;
  const char* end = text.data() + text.size();
  auto [dot, err] = std::from_chars(text.data(), end, v.major);
  if (err != std::errc() || dot == end || *dot != '.') return std::nullopt;
  auto [rest, err2] = std::from_chars(dot + 1, end, v.minor);
  if (err2 != std::errc() || rest != end || v.major < 0 || v.minor < 0) return std::nullopt;
  return v;
}

}  // namespace win
