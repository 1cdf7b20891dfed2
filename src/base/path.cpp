/*
 * Converts through char8_t strings, which std::filesystem takes as UTF-8 on every platform, so the
 * native narrow encoding plays no part.
 */
#include "base/path.h"

namespace base {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace base
