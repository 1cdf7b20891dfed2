/*
 * Gives Linux its package table; the Windows flag has no effect here.
 */
#include "setup/packages.h"

namespace setup {

Packages NativePackages(const Bases& bases, bool /*older_windows*/) {
  return AssemblePackages(LinuxOrt(bases.ort), bases);
}

}  // namespace setup
