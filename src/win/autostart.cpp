/*
 * Builds the Exec value of a desktop entry and splits it back into words. DesktopExec quotes the
 * path, appends the arguments and only then doubles percents, so both parts are covered;
 * DesktopExecArgs undoes it in one pass.
 */
#include "win/autostart.h"

namespace win {
namespace {

std::string DoublePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string DesktopExec(const std::string& exe, const std::string& args) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  if (!args.empty()) quoted += " " + args;
  return DoublePercent(quoted);
}

std::vector<std::string> DesktopExecArgs(const std::string& exec) {
  std::vector<std::string> args;
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    // Checked before the quote state because percents are doubled inside and outside quotes; a
    // lone one stays.
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      word += '%';
      in_word = true;
      ++i;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else {
        word += c;
      }
    } else if (c == '"') {
      // Marks a word even if nothing follows, so "" gives one empty argument.
      quoted = in_word = true;
    } else if (c == ' ') {
      if (in_word) args.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return {};
  if (in_word) args.push_back(word);
  return args;
}

}  // namespace win
