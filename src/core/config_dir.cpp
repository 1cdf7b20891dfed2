#include "core/config_dir.h"

#include <cstdlib>

namespace core {

std::string DefaultDir() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/slogar";
}

}  // namespace core
