/*
 * Implements SHA-256 hashing and P-256 signature checking on libcrypto. Sha256 keeps its digest
 * context in a State that Start creates, so Update and Finish depend on a successful Start.
 * VerifyP256 doesn't use that class: it builds a key object from the raw point, re-encodes the
 * signature as DER and lets libcrypto hash the message and verify in one call. Failures along that
 * path return false, and owning pointers free what was built so far.
 */
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "win/crypto.h"

namespace win {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() = default;
Sha256::~Sha256() = default;

base::Error Sha256::Start() {
  state_ = std::make_unique<State>();
  // The context allocation in State can yield null, so it is tested before use. On failure the
  // State is dropped, leaving the object as if never started.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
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

bool VerifyP256(std::string_view public_key, std::string_view message, std::string_view signature) {
  // The length checks also guard the fixed 32-byte reads of r and s below. The marker check keeps
  // out other 65-byte point encodings that libcrypto knows.
  if (public_key.size() != 65 || public_key[0] != 0x04 || signature.size() != 64) return false;

  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return false;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build_owner(build,
                                                                              OSSL_PARAM_BLD_free);
  char group[] = "prime256v1";
  // A length of 0 makes libcrypto measure the group name itself. The builder keeps pointers to
  // these values, so they must stay alive until OSSL_PARAM_BLD_to_param has copied them.
  if (OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                       public_key.size()) != 1) {
    return false;
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  // Importing checks that the point lies on the curve.
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, EVP_PKEY_free);

  // r and s as the DER sequence libcrypto verifies.
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(signature.data());
  BIGNUM* r = BN_bin2bn(sig_bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(sig_bytes + 32, 32, nullptr);
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  // On success ECDSA_SIG_set0 takes ownership of r and s, so they are freed by hand only on this
  // failure path; BN_free accepts null.
  if (r == nullptr || s == nullptr || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_ECDSA_SIG allocates the buffer itself, which is why it must
  // go back through OPENSSL_free.
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so
  // testing for nonzero would accept errors.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(der_size),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace win
