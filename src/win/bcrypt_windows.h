// BCrypt's functions (random numbers, hashes, signatures), loaded from System32 at run
// time instead of imported.
//
//   const win::BcryptApi* bcrypt = nullptr;
//   if (base::Error err = win::BcryptApi::Get(&bcrypt)) return err;
//   bcrypt->GenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
#ifndef SLOGAR_WIN_BCRYPT_WINDOWS_H_
#define SLOGAR_WIN_BCRYPT_WINDOWS_H_

#include <windows.h>
#include <bcrypt.h>

#include "base/error.h"
#include "win/syslib_windows.h"

namespace win {

struct BcryptApi {
  decltype(&::BCryptGenRandom) GenRandom = nullptr;
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
  decltype(&::BCryptCreateHash) CreateHash = nullptr;
  decltype(&::BCryptHashData) HashData = nullptr;
  decltype(&::BCryptFinishHash) FinishHash = nullptr;
  decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
  decltype(&::BCryptImportKeyPair) ImportKeyPair = nullptr;
  decltype(&::BCryptVerifySignature) VerifySignature = nullptr;
  decltype(&::BCryptSignHash) SignHash = nullptr;  // the tests' signing key only
  decltype(&::BCryptDestroyKey) DestroyKey = nullptr;

  // The table, resolved once (thread-safe); every later call gives the
  // same table or the same error.
  static base::Error Get(const BcryptApi** out) {
    static BcryptApi fns;
    static const base::Error err = LoadSystemFunctions(
        "bcrypt.dll", std::pair{"BCryptGenRandom", &fns.GenRandom},
        std::pair{"BCryptOpenAlgorithmProvider", &fns.OpenAlgorithmProvider},
        std::pair{"BCryptCloseAlgorithmProvider", &fns.CloseAlgorithmProvider},
        std::pair{"BCryptCreateHash", &fns.CreateHash}, std::pair{"BCryptHashData", &fns.HashData},
        std::pair{"BCryptFinishHash", &fns.FinishHash},
        std::pair{"BCryptDestroyHash", &fns.DestroyHash},
        std::pair{"BCryptImportKeyPair", &fns.ImportKeyPair},
        std::pair{"BCryptVerifySignature", &fns.VerifySignature},
        std::pair{"BCryptSignHash", &fns.SignHash}, std::pair{"BCryptDestroyKey", &fns.DestroyKey});
    *out = err ? nullptr : &fns;
    return err;
  }
};

}  // namespace win

#endif  // SLOGAR_WIN_BCRYPT_WINDOWS_H_
