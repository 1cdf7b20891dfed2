/*
 * Does the Windows steps of an executable swap through Win32 calls on UTF-16 paths. Failures
 * mostly go through LastError, which pairs the thread's last error code with the file's name, so
 * it has to come straight after the failed call. Mode bits are not copied here, and SyncDir just
 * reports success.
 */
#include <windows.h>

#include "base/path.h"
#include "win/exe_files_backend.h"
#include "win/files.h"

namespace win {
namespace {

std::wstring Wide(const std::string& path) { return base::PathFromUtf8(path).wstring(); }

std::string Name(const std::string& path) {
  return base::PathToUtf8(base::PathFromUtf8(path).filename());
}

base::Error LastError(const std::string& path) {
  return OsError(static_cast<int>(GetLastError()), Name(path));
}

}  // namespace

base::Error MoveNoReplace(const std::string& from, const std::string& to) {
  // A NUL would end the c_str() string early, and the call would act on a different, shorter path.
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return kErrBadPath;
  }
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastError(from);
  }
  return {};
}

base::Error WriteTestIn(const std::string& dir) {
  const std::wstring path = (base::PathFromUtf8(dir) / L".write-test").wstring();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    DeleteFileW(path.c_str());  // left by an earlier test that was cut off
    h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return LastError(dir);
  // The handle was opened with FILE_FLAG_DELETE_ON_CLOSE, so closing it also removes the test
  // file.
  CloseHandle(h);
  return {};
}

base::Error PrepareLike(const std::string& file, const std::string&) {
  // FlushFileBuffers needs a handle with write access; the full sharing mode tolerates other open
  // handles to the file.
  HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(file);
  const bool ok = FlushFileBuffers(h);
  // Read before CloseHandle, which may change it; the value is used only when the flush failed.
  const DWORD code = GetLastError();
  CloseHandle(h);
  return ok ? base::Error() : OsError(static_cast<int>(code), Name(file));
}

base::Error SyncDir(const std::string&) { return {}; }

}  // namespace win
