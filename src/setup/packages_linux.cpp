#include "setup/packages.h"

namespace setup {

Packages NativePackages(const Bases& bases, bool /*older_windows*/) {
  return {LinuxOrt(bases.ort), GigaAmPackage(bases.model), DiarPackages(bases.diar)};
}

}  // namespace setup
