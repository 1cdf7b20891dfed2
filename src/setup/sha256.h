// SHA-256 of files, for checking downloads and packages against pinned digests.
//
// Thread-safe.
//
//   std::string hex;
//   if (base::Error err = setup::Sha256File(path, &hex)) return err;
//   if (hex != expected) ...
#ifndef SLOGAR_SETUP_SHA256_H_
#define SLOGAR_SETUP_SHA256_H_

#include <string>

#include "base/error.h"

namespace setup {

// The digest of the file in lower-case hex; a read error as the system reports it.
base::Error Sha256File(const std::string& path, std::string* hex);

}  // namespace setup

#endif  // SLOGAR_SETUP_SHA256_H_
