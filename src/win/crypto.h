// SHA-256 of files and bytes, for checking downloads and packages against
// pinned digests, and ECDSA P-256 signatures, for the update manifest.
//
// Thread-safe (one Sha256 per thread at a time).
//
//   std::string hex;
//   if (base::Error err = win::Sha256File(path, &hex)) return err;
//   if (hex != expected) ...
//   if (!win::VerifyP256(key, manifest, signature)) ...
//
// Both come from the system's library: OpenSSL's libcrypto on Linux (EVP
// digests; EVP_PKEY_fromdata, ECDSA_SIG, EVP_DigestVerify), BCrypt on Windows
// (BCryptCreateHash/HashData/FinishHash with BCRYPT_SHA256_ALGORITHM;
// BCryptImportKeyPair of a BCRYPT_ECCPUBLIC_BLOB and BCryptVerifySignature
// with BCRYPT_ECDSA_P256_ALGORITHM).
#ifndef SLOGAR_WIN_CRYPTO_H_
#define SLOGAR_WIN_CRYPTO_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace win {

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

// Whether `signature` (64 bytes: r then s, each 32 bytes big-endian) is an
// ECDSA P-256 signature over SHA-256 of `message` by `public_key` (65 bytes:
// 0x04, then X and Y, each 32 bytes big-endian). Any other length, a point
// off the curve, r or s zero or not below the group order: false.
bool VerifyP256(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace win

#endif  // SLOGAR_WIN_CRYPTO_H_
