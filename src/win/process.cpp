#include "win/process.h"

#include <utility>

namespace win {
namespace {

std::string Quote(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');  // before the closing quote
      break;
    }
    out.append(arg[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out.push_back(arg[i]);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Ownership moves the same way on every system; Close() is the backend's.
LogFile::~LogFile() { Close(); }

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::string WindowsCommandLine(const std::string& exe, const std::vector<std::string>& args) {
  // The program name is read up to the closing quote, without escapes; a
  // path holds no quotes.
  std::string line = "\"" + exe + "\"";
  for (const std::string& a : args) line += " " + Quote(a);
  return line;
}

}  // namespace win
