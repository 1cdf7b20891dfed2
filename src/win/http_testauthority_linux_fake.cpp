// Certificates made with OpenSSL at first use: two authorities (the test one
// and an untrusted one) and their server certificates, EC P-256, valid from an
// hour ago for a week.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

#include "win/http_testauthority_linux.h"

namespace win {
namespace {

// Builds TLS server contexts whose certificates are signed by one of two authorities living in
// this process. TestTlsContext fetches the shared Authorities object, has ServerCert issue a fresh
// certificate, and installs it together with the one server key. Both ServerCert and the
// Authorities constructor go through MakeCert, which treats a null issuer as a request for a
// self-signed authority. Steps wrapped in Check throw std::runtime_error when they fail, and the
// unique_ptr aliases free keys and certificates on that path too.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The "hash" value is computed from the public key of `cert`, and "keyid" is read from the
// issuer's subject key identifier. So the key must be set before this is called, and an issuer
// must already carry that extension.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "x509 extension");
  // X509_add_ext stores a copy, so the original is still ours to free.
  X509_EXTENSION_free(ext);
}

// An authority's own certificate when `issuer` is null, else a server
// certificate for `names` (subjectAltName syntax) signed by the issuer.
Cert MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
              const std::string& names = "") {
  Cert cert(X509_new());
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // An authority signs itself, so its own subject also becomes its issuer name; the CN has to be
  // in place before it is copied.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, hence the test for more than zero.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "x509 sign");
  return cert;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

struct Authorities {
  Key ca_key{EVP_EC_gen("P-256")};
  Key stranger_key{EVP_EC_gen("P-256")};
  Key server_key{EVP_EC_gen("P-256")};
  Cert ca_cert, stranger_cert;
  std::string ca_pem;
  std::mutex mu;
  long serial = 1;  // guarded by mu

  Authorities() {
    Check(ca_key && stranger_key && server_key, "key generation");
    ca_cert = MakeCert(ca_key.get(), "Slogar test authority", nullptr, nullptr, 1);
    stranger_cert = MakeCert(stranger_key.get(), "Slogar untrusted authority", nullptr, nullptr, 1);
    ca_pem = ToPem(ca_cert.get());
  }

  Cert ServerCert(TestCert kind, const std::vector<std::string>& dns_names) {
    // Wine compares an address only with the host names of a certificate.
    std::string names = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost";
    if (kind == TestCert::kOtherName) names = "DNS:wrong.invalid";
    // With "api.openai.com" in the list, the trusted names end in
    // ",DNS:localhost,DNS:api.openai.com".
    for (const std::string& n : dns_names) names += ",DNS:" + n;
    const bool stranger = kind == TestCert::kUnknownAuthority;
    // Taken for `serial`: the authorities used number 1 for themselves, so the first server
    // certificate gets 2 and each later one a new number.
    std::lock_guard<std::mutex> lock(mu);
    return MakeCert(server_key.get(), "127.0.0.1", stranger ? stranger_cert.get() : ca_cert.get(),
                    stranger ? stranger_key.get() : ca_key.get(), ++serial, names);
  }
};

Authorities& TheAuthorities() {
  // Never deleted, so the reference TestAuthorityPem() hands out stays valid until the process
  // ends. The language makes the first call's initialisation thread-safe.
  static Authorities* authorities = new Authorities();
  return *authorities;
}

}  // namespace

const std::string& TestAuthorityPem() { return TheAuthorities().ca_pem; }

std::shared_ptr<boost::asio::ssl::context> TestTlsContext(
    TestCert kind, const std::vector<std::string>& dns_names) {
  Authorities& a = TheAuthorities();
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  Cert cert = a.ServerCert(kind, dns_names);
  // The context takes its own reference to the certificate, so `cert` may go out of scope here.
  // The key follows the certificate so that OpenSSL can check that the two match.
  Check(SSL_CTX_use_certificate(context->native_handle(), cert.get()) == 1, "cert");
  Check(SSL_CTX_use_PrivateKey(context->native_handle(), a.server_key.get()) == 1, "key");
  return context;
}

}  // namespace win
