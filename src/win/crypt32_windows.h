// Crypt32's functions (DPAPI and base64), loaded from System32 at run time
// instead of imported.
//
//   const win::Crypt32Api* crypt32 = nullptr;
//   if (base::Error err = win::Crypt32Api::Get(&crypt32)) return err;
//   crypt32->ProtectData(&in, L"Slogar", nullptr, nullptr, nullptr, 0, &out);
#ifndef SLOGAR_WIN_CRYPT32_WINDOWS_H_
#define SLOGAR_WIN_CRYPT32_WINDOWS_H_

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include "base/error.h"
#include "win/syslib_windows.h"

namespace win {

struct Crypt32Api {
  decltype(&::CryptProtectData) ProtectData = nullptr;
  decltype(&::CryptUnprotectData) UnprotectData = nullptr;
  decltype(&::CryptBinaryToStringA) BinaryToStringA = nullptr;
  decltype(&::CryptStringToBinaryA) StringToBinaryA = nullptr;

  // The table, resolved once (thread-safe); every later call gives the
  // same table or the same error.
  static base::Error Get(const Crypt32Api** out) {
    static Crypt32Api fns;
    static const base::Error err =
        LoadSystemFunctions("crypt32.dll", std::pair{"CryptProtectData", &fns.ProtectData},
                            std::pair{"CryptUnprotectData", &fns.UnprotectData},
                            std::pair{"CryptBinaryToStringA", &fns.BinaryToStringA},
                            std::pair{"CryptStringToBinaryA", &fns.StringToBinaryA});
    *out = err ? nullptr : &fns;
    return err;
  }
};

}  // namespace win

#endif  // SLOGAR_WIN_CRYPT32_WINDOWS_H_
