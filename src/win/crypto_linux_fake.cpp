/*
 * Signs a message with the fixed test key through libcrypto. The key's hex numbers become a
 * parameter list, then a key pair, which signs SHA-256 of the message. libcrypto returns DER, so
 * the result is parsed again and written out as 64 raw bytes, the form VerifyP256 takes. A refusal
 * at any checked step throws the same std::runtime_error.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>

#include "win/crypto_fake.h"

namespace win {

std::string TestSign(std::string_view message) {
  auto fail = [] { return std::runtime_error("libcrypto refused to sign"); };
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
  const std::string d = HexBytes(kTestKeyPrivateHex);
  const std::string pub = TestPublicKey();
  // The builder refers to this number until OSSL_PARAM_BLD_to_param runs, so its owner has to
  // outlive that call.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> priv(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(d.data()), 32, nullptr), BN_free);
  char group[] = "prime256v1";
  // The null checks come first because the pushes that follow use both objects.
  if (!build || !priv ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                       pub.size()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1) {
    throw fail();
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    throw fail();
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t der_size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // With a null output buffer the call only reports the largest size a signature may need; nothing
  // is signed yet.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &der_size, bytes, message.size()) != 1) {
    throw fail();
  }
  std::string der(der_size, '\0');
  // This call signs and sets der_size to the length really written. DER integers vary in length,
  // so it can be less than the 72 bytes a P-256 signature may need.
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &der_size, bytes,
                     message.size()) != 1) {
    throw fail();
  }
  // DER to r then s, each left-padded to 32 bytes.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_ECDSA_SIG advances the pointer it is given, hence the separate variable p. The updated
  // der_size, not der.size(), bounds the parse.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)), ECDSA_SIG_free);
  if (!sig) throw fail();
  std::string out(64, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // A value whose top byte is zero needs only 31 bytes, and the padding puts that zero back so s
  // still starts at offset 32. The r and s pointers belong to sig and must not be freed here.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + 32, 32) != 32) {
    throw fail();
  }
  return out;
}

}  // namespace win
