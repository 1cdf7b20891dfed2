/*
 * Asks the shell for the profile folder and tests a folder by creating a file that deletes itself
 * on close.
 */
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/path.h"
#include "win/folders.h"

namespace win {

std::string AccountHome() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path);
  std::string home;
  if (SUCCEEDED(hr) && path) home = base::PathToUtf8(std::filesystem::path(path));
  // The buffer must be freed even when the call fails; null is accepted.
  CoTaskMemFree(path);
  return home;
}

bool DirWritable(const std::string& dir) {
  const ULONGLONG seed = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 20);
  // A name clash moves on to another number, up to eight tries; other errors mean the folder
  // cannot be written.
  for (ULONGLONG attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path probe =
        base::PathFromUtf8(dir) / (L".slogar-" + std::to_wstring(seed + attempt * 7919));
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);  // deletes it
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace win
