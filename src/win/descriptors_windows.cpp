#include "win/descriptors.h"

namespace win {

// Windows sockets and handles have no per-process soft limit to raise.
void RaiseDescriptorLimit() {}

}  // namespace win
