#include "core/config_layout.h"

namespace core {

// The older Windows runtime (1.12.1) has the same file name.
std::string_view NativeRuntimeLibrary() { return kWindowsRuntimeLibrary; }

}  // namespace core
