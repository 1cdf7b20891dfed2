/*
 * Selects the Linux library's file name as the native one.
 */
#include "core/config_layout.h"

namespace core {

std::string_view NativeRuntimeLibrary() { return kLinuxRuntimeLibrary; }

}  // namespace core
