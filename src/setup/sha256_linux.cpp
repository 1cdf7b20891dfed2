/*
 * Computes SHA-256 through an OpenSSL digest context. Start must succeed before Update or Finish,
 * as both use the state it creates.
 */
#include <openssl/evp.h>

#include "setup/sha256.h"

namespace setup {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() = default;
// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

base::Error Sha256::Start() {
  state_ = std::make_unique<State>();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    // A failed start leaves no half-made state behind.
    state_.reset();
    return base::Error::New("SHA-256 недоступен");
  }
  return {};
}

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length);
  return digest;
}

}  // namespace setup
