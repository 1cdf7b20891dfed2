// WinHTTP's functions, loaded from System32 at run time instead of imported.
//
//   const win::WinHttpApi* winhttp = nullptr;
//   if (base::Error err = win::WinHttpApi::Get(&winhttp)) return err;
//   HINTERNET session = winhttp->Open(nullptr, ...);
#ifndef SLOGAR_WIN_WINHTTP_WINDOWS_H_
#define SLOGAR_WIN_WINHTTP_WINDOWS_H_

#include <windows.h>
#include <winhttp.h>

#include "base/error.h"
#include "win/syslib_windows.h"

namespace win {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;

  // The table, resolved once (thread-safe); every later call gives the
  // same table or the same error.
  static base::Error Get(const WinHttpApi** out) {
    static WinHttpApi fns;
    static const base::Error err = LoadSystemFunctions(
        "winhttp.dll", std::pair{"WinHttpOpen", &fns.Open},
        std::pair{"WinHttpCloseHandle", &fns.CloseHandle},
        std::pair{"WinHttpCrackUrl", &fns.CrackUrl},
        std::pair{"WinHttpQueryHeaders", &fns.QueryHeaders},
        std::pair{"WinHttpSetOption", &fns.SetOption}, std::pair{"WinHttpConnect", &fns.Connect},
        std::pair{"WinHttpOpenRequest", &fns.OpenRequest},
        std::pair{"WinHttpSetTimeouts", &fns.SetTimeouts},
        std::pair{"WinHttpAddRequestHeaders", &fns.AddRequestHeaders},
        std::pair{"WinHttpSendRequest", &fns.SendRequest},
        std::pair{"WinHttpReceiveResponse", &fns.ReceiveResponse},
        std::pair{"WinHttpQueryDataAvailable", &fns.QueryDataAvailable},
        std::pair{"WinHttpReadData", &fns.ReadData});
    *out = err ? nullptr : &fns;
    return err;
  }
};

}  // namespace win

#endif  // SLOGAR_WIN_WINHTTP_WINDOWS_H_
