// Paths from and to UTF-8 text.
//
// Every std::filesystem::path made from program text goes through
// PathFromUtf8, and back through PathToUtf8: constructing a path from a plain
// std::string would use the ANSI code page on Windows and garble Cyrillic
// names.
#ifndef SLOGAR_BASE_PATH_H_
#define SLOGAR_BASE_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace base

#endif  // SLOGAR_BASE_PATH_H_
