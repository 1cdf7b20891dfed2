#include "win/osversion.h"

namespace win {

std::optional<OsVersion> WindowsVersion() { return std::nullopt; }

}  // namespace win
