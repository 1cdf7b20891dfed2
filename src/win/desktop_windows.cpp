#include "win/desktop.h"
#include "win/system.h"

namespace win {

// Every Windows session has a desktop; SLOGAR_HEADLESS=1 asks for none.
bool HasDesktop() { return GetEnv("SLOGAR_HEADLESS").value_or("") != "1"; }

}  // namespace win
