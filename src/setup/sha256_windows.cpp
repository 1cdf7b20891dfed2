/*
 * Computes SHA-256 through BCrypt functions reached by a table that Start obtains. Start must
 * succeed before Update or Finish, which use its handles unchecked; starting again drops the
 * earlier hash.
 */
#include <algorithm>

#include "setup/sha256.h"
#include "win/bcrypt_windows.h"

namespace setup {

struct Sha256::State {
  const win::BcryptApi* bcrypt = nullptr;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Handles may be null when Start stopped halfway, so each is tested. The hash goes before the
  // provider it was created from.
  ~State() {
    if (hash != nullptr) bcrypt->DestroyHash(hash);
    if (alg != nullptr) bcrypt->CloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() = default;
Sha256::~Sha256() = default;

base::Error Sha256::Start() {
  state_ = std::make_unique<State>();
  if (base::Error err = win::BcryptApi::Get(&state_->bcrypt)) {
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
    // Pieces of at most 1 GiB fit a ULONG; 2.5 GiB takes three calls.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    state_->bcrypt->HashData(state_->hash,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  // The length passed must equal the digest's, 32 bytes for SHA-256.
  state_->bcrypt->FinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace setup
