/*
 * Signs a message with the fixed test key through BCrypt. The message is hashed with Sha256, the
 * key's three numbers are imported as a private key blob, and the digest is signed. BCrypt's
 * output is already r then s, so it needs no conversion.
 */
#include <cstring>
#include <stdexcept>
#include <vector>

#include "win/bcrypt_windows.h"
#include "win/crypto.h"
#include "win/crypto_fake.h"

namespace win {

std::string TestSign(std::string_view message) {
  const BcryptApi* bcrypt = nullptr;
  if (BcryptApi::Get(&bcrypt)) throw std::runtime_error("no bcrypt.dll");
  Sha256 hash;
  if (hash.Start()) throw std::runtime_error("no SHA-256");
  hash.Update(message);
  Sha256::Digest digest = hash.Finish();

  // The private blob: its header, then X, Y and the secret number d.
  const std::string numbers =
      HexBytes(kTestKeyXHex) + HexBytes(kTestKeyYHex) + HexBytes(kTestKeyPrivateHex);
  // The 8-byte header and three 32-byte numbers make 104 bytes.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + numbers.size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, numbers.data(), numbers.size());

  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  std::string out(64, '\0');
  ULONG written = 0;
  // The chain stops at the first failure, leaving later handles null, and a signature of any
  // length but 64 counts as failure too.
  bool ok =
      BCRYPT_SUCCESS(
          bcrypt->OpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(bcrypt->ImportKeyPair(alg, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0)) &&
      BCRYPT_SUCCESS(bcrypt->SignHash(
          key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
          reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), &written, 0)) &&
      written == 64;
  // Handles are released before the throw below, so a refusal doesn't leak them; the key goes
  // before its provider.
  if (key != nullptr) bcrypt->DestroyKey(key);
  if (alg != nullptr) bcrypt->CloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("BCrypt refused to sign");
  return out;
}

}  // namespace win
