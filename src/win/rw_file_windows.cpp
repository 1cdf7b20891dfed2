/*
 * Writes at chosen offsets through a Win32 handle that WinRwFile owns until Close or its
 * destructor; INVALID_HANDLE_VALUE marks a closed file, on which WriteAt and Close fail. Both open
 * functions share the file for reading only, so while it is open nobody else can open it for
 * writing or delete it. They leave `*out` null on failure.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "base/path.h"
#include "win/files.h"
#include "win/rw_file.h"

namespace win {
namespace {

class WinRwFile : public RwFile {
 public:
  WinRwFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinRwFile() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }

  base::Error WriteAt(int64_t offset, std::string_view bytes, int64_t* written) override {
    *written = 0;
    if (h_ == INVALID_HANDLE_VALUE) return OsError(ERROR_INVALID_HANDLE, path_);
    while (!bytes.empty()) {
      const int64_t at = offset + *written;
      OVERLAPPED ov = {};
      // The offset is split into two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh
      // 1. The handle is not opened for overlapped work, so WriteFile still returns only when the
      // write is done.
      ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      DWORD done = 0;
      if (!::WriteFile(h_, bytes.data(), want, &done, &ov)) return OsError(::GetLastError(), path_);
      // A success that took no bytes would repeat for ever, so it counts as a fault.
      if (done == 0) return OsError(ERROR_WRITE_FAULT, path_);
      *written += done;
      bytes.remove_prefix(done);
    }
    return {};
  }

  base::Error Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return OsError(ERROR_INVALID_HANDLE, path_);
    HANDLE h = h_;
    // Forgotten first, so the destructor cannot close the same handle value a second time, even
    // when CloseHandle fails.
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return OsError(::GetLastError(), path_);
    return {};
  }

 private:
  HANDLE h_;
  std::string path_;
};

}  // namespace

// `mode` has no meaning on Windows: the file inherits the folder's access.
base::Error CreateFileExclusive(const std::string& path, int /*mode*/,
                                std::unique_ptr<RwFile>* out) {
  out->reset();
  const std::wstring wide = base::PathFromUtf8(path).wstring();
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError(::GetLastError(), path);
  *out = std::make_unique<WinRwFile>(h, path);
  return {};
}

base::Error OpenFileForWrite(const std::string& path, std::unique_ptr<RwFile>* out) {
  out->reset();
  const std::wstring wide = base::PathFromUtf8(path).wstring();
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError(::GetLastError(), path);
  *out = std::make_unique<WinRwFile>(h, path);
  return {};
}

}  // namespace win
