/*
 * Decides from the last path component alone whether a chosen file name still needs an extension.
 */
#include "win/filedialog.h"

namespace win {

std::string WithDefaultExt(const std::string& path, const std::string& ext) {
  if (ext.empty()) return path;
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash has no name to extend.
  if (name.empty() || name.find('.', 1) != std::string::npos) return path;
  return path + "." + ext;
}

}  // namespace win
