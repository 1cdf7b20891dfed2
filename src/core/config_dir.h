// The data directory: where all of the program's files live.
#ifndef SLOGAR_CORE_CONFIG_DIR_H_
#define SLOGAR_CORE_CONFIG_DIR_H_

#include <string>

namespace core {

// The default data directory (UTF-8), when no folder is given on the command line.
std::string DefaultDir();

}  // namespace core

#endif  // SLOGAR_CORE_CONFIG_DIR_H_
