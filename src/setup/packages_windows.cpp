#include "setup/packages.h"

namespace setup {

Packages NativePackages(const Bases& bases, bool older_windows) {
  return {WindowsOrt(bases.ort, older_windows), GigaAmPackage(bases.model),
          DiarPackages(bases.diar)};
}

}  // namespace setup
