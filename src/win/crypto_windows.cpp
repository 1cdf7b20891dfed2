/*
 * Implements SHA-256 hashing and P-256 signature checking on BCrypt, through the function table
 * that BcryptApi::Get supplies. Sha256 keeps the table and its two handles in a State created by
 * Start, so Update and Finish need a successful Start first. VerifyP256 hashes the message with
 * that class, imports the public point as a key blob and has BCrypt check the signature against
 * the digest.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "win/bcrypt_windows.h"
#include "win/crypto.h"

namespace win {

struct Sha256::State {
  const BcryptApi* bcrypt = nullptr;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was created from. The null checks let a State that Start
  // only partly filled be destroyed, even one without a function table.
  ~State() {
    if (hash != nullptr) bcrypt->DestroyHash(hash);
    if (alg != nullptr) bcrypt->CloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() = default;
Sha256::~Sha256() = default;

base::Error Sha256::Start() {
  state_ = std::make_unique<State>();
  if (base::Error err = BcryptApi::Get(&state_->bcrypt)) {
    state_.reset();
    return err;
  }
  // The hash object lives in memory BCrypt allocates itself (Windows 7 and later).
  if (!BCRYPT_SUCCESS(state_->bcrypt->OpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM,
                                                            nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          state_->bcrypt->CreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_.reset();
    return base::Error::New("SHA-256 недоступен");
  }
  return {};
}

void Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes a ULONG count: feed large inputs in pieces.
  while (!bytes.empty()) {
    // The cap keeps the count within a ULONG: an input of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5
    // GiB.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    state_->bcrypt->HashData(state_->hash,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  // The length passed must equal the hash length, which for SHA-256 is the 32 bytes of Digest.
  state_->bcrypt->FinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

bool VerifyP256(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 65 || public_key[0] != 0x04 || signature.size() != 64) return false;
  const BcryptApi* bcrypt = nullptr;
  // An error converts to true, so failing to get the functions counts as a failed verification.
  if (BcryptApi::Get(&bcrypt)) return false;

  // BCrypt verifies a digest, not a message, so the hashing is done here first.
  Sha256 hash;
  if (hash.Start()) return false;
  hash.Update(message);
  Sha256::Digest digest = hash.Finish();

  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(
          bcrypt->OpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  // The public blob: its header, then X and Y (the point without its 0x04).
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  // The + 1 skips the 0x04 marker. With an 8-byte header, X lands at offset 8 and Y at offset 40
  // of the 72-byte blob.
  std::memcpy(blob.data() + sizeof header, public_key.data() + 1, 64);
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  // Importing checks that the point lies on the curve; r then s is the
  // signature form BCrypt takes.
  if (BCRYPT_SUCCESS(bcrypt->ImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
    // The signature parameter is a non-const pointer, so a writable copy is passed in place of the
    // caller's view.
    std::vector<UCHAR> sig(signature.begin(), signature.end());
    ok = BCRYPT_SUCCESS(bcrypt->VerifySignature(key, nullptr, digest.data(),
                                                static_cast<ULONG>(digest.size()), sig.data(),
                                                static_cast<ULONG>(sig.size()), 0));
    // The key exists only if the import succeeded, and it is destroyed before its provider is
    // closed. If the import failed, ok is still false.
    bcrypt->DestroyKey(key);
  }
  bcrypt->CloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace win
