// slogar_trust_test_authority: puts the TLS front's authority (a PEM file)
// into the account's root store, so that WinHTTP trusts the front's servers.
// scripts/test runs it under wine in the Windows tree's own prefix before the
// tests; earlier authorities of the same name are taken out first. Not for a
// real Windows account: Windows asks the user before it trusts a new root.
//
//   slogar_trust_test_authority.exe Z:\path\to\ca.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "slogar_trust_test_authority: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: slogar_trust_test_authority CA.pem\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (pem.empty() ||
      !::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
    return Fail("no certificate in the file");
  }
  std::vector<BYTE> der(size);
  ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
  PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  if (cert == nullptr) return Fail("the certificate does not decode");
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return Fail("the root store does not open");
  // Every run of the front makes a new authority of the same name.
  for (;;) {
    PCCERT_CONTEXT old = ::CertFindCertificateInStore(
        store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Subject, nullptr);
    if (old == nullptr) break;
    ::CertDeleteCertificateFromStore(old);  // frees `old` too
  }
  // Written out now: with deleted contexts about, closing the store does not
  // write it under wine.
  const bool added =
      ::CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
      ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  ::CertFreeCertificateContext(cert);
  ::CertCloseStore(store, 0);
  return added ? 0 : Fail("the root store refused the certificate");
}
