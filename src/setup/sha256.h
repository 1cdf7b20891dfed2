// SHA-256 of files, for checking downloads and packages against pinned digests.
//
// Thread-safe (one Sha256 per thread at a time).
//
//   std::string hex;
//   if (base::Error err = setup::Sha256File(path, &hex)) return err;
//   if (hex != expected) ...
//
// The hash itself comes from the system's library: OpenSSL's EVP on Linux,
// BCrypt (BCRYPT_SHA256_ALGORITHM) on Windows.
#ifndef SLOGAR_SETUP_SHA256_H_
#define SLOGAR_SETUP_SHA256_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace setup {

// The digest of the file in lower-case hex; a read error as the system reports it.
base::Error Sha256File(const std::string& path, std::string* hex);

// An incremental hash. A hasher the library cannot make (Start fails) says so
// once; Update and Finish are for a started one.
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  base::Error Start();
  void Update(std::string_view bytes);
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest in lower-case hex.
std::string HexDigest(const Sha256::Digest& digest);

}  // namespace setup

#endif  // SLOGAR_SETUP_SHA256_H_
