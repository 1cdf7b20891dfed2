/*
 * Gives Windows its package table, with the runtime chosen by older_windows.
 */
#include "setup/packages.h"

namespace setup {

Packages NativePackages(const Bases& bases, bool older_windows) {
  return AssemblePackages(WindowsOrt(bases.ort, older_windows), bases);
}

}  // namespace setup
