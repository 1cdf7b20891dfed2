#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "win/files.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// Opens shared for reading, writing and deleting, so that our own handles
// never stop another program (or our next rename) from replacing the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Renames retry this long while another program (a virus scanner, an
// indexer) holds the target or the temporary file without sharing.
constexpr ULONGLONG kRenameRetryMs = 1000;
constexpr DWORD kRenameStepMs = 20;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Unique enough for one folder: the name is created exclusively, and a
// collision only costs another try.
std::wstring TempSuffix() {
  static std::atomic<unsigned> counter{0};
  const unsigned long long v = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                               (GetTickCount64() << 8) ^ counter++;
  return L".tmp-" + std::to_wstring(v);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool Busy(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

DWORD MoveOver(const std::wstring& from, const std::wstring& to) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return ERROR_SUCCESS;
    }
    const DWORD code = ::GetLastError();
    if (!Busy(code) || GetTickCount64() - start >= kRenameRetryMs) return code;
    ::Sleep(kRenameStepMs);
  }
}

}  // namespace

base::Error WriteFileAtomic(const std::string& path, std::string_view bytes, int /*mode*/) {
  std::wstring target;
  if (!WidePath(path, &target)) return kErrBadPath;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring tmp;
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = target + TempSuffix();
    // Not inheritable: a child started meanwhile gets no copy of the handle.
    file = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return OsError(static_cast<int>(::GetLastError()), path);
  DWORD err = ERROR_SUCCESS;
  if (!WriteAll(file, bytes) || !::FlushFileBuffers(file)) err = ::GetLastError();
  if (!::CloseHandle(file) && err == ERROR_SUCCESS) err = ::GetLastError();
  if (err == ERROR_SUCCESS) err = MoveOver(tmp, target);
  if (err != ERROR_SUCCESS) {
    ::DeleteFileW(tmp.c_str());
    return OsError(static_cast<int>(err), path);
  }
  return {};
}

base::Error ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrBadPath;
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OsError(static_cast<int>(::GetLastError()), path);
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(file);
      bytes->clear();
      return OsError(static_cast<int>(code), path);
    }
    if (n == 0) break;
    bytes->append(buf, n);
  }
  ::CloseHandle(file);
  return {};
}

base::Error ReadFileAt(const std::string& path, int64_t offset, int64_t count, std::string* bytes,
                       int64_t* size) {
  bytes->clear();
  *size = 0;
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrBadPath;
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OsError(static_cast<int>(::GetLastError()), path);
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file, &length)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    return OsError(static_cast<int>(code), path);
  }
  *size = length.QuadPart;
  bytes->resize(
      static_cast<size_t>(std::clamp<int64_t>(count, 0, std::max<int64_t>(0, *size - offset))));
  size_t done = 0;
  while (done < bytes->size()) {
    // The offset travels in the request, so no shared file position moves.
    const int64_t at = offset + static_cast<int64_t>(done);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffff);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1 << 20));
    DWORD n = 0;
    if (!::ReadFile(file, bytes->data() + done, want, &n, &where)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;  // the file ended since its size was read
      ::CloseHandle(file);
      bytes->clear();
      return OsError(static_cast<int>(code), path);
    }
    if (n == 0) break;
    done += n;
  }
  bytes->resize(done);
  ::CloseHandle(file);
  return {};
}

base::Error MakeDirs(const std::string& path, int /*mode*/) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return kErrBadPath;
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  // Each prefix that ends before a separator, then the whole path; a drive
  // ("C:") or a share root ("\\server\share") already exists or fails later.
  for (size_t i = 1; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/') continue;
    const std::wstring part = wide.substr(0, i);
    if (part.back() == L':' || part.back() == L'\\' || part.back() == L'/') continue;
    const DWORD a = ::GetFileAttributesW(part.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS) {
        const DWORD now = ::GetFileAttributesW(part.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) continue;
        return OsError(ERROR_DIRECTORY, path);
      }
      // Inside a share root or a folder we may not list: go on, the last step decides.
      if (i < wide.size() && code == ERROR_ACCESS_DENIED) continue;
      return OsError(static_cast<int>(code), path);
    }
  }
  return {};
}

std::string OsErrorText(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return "нет такого файла или папки";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "нет доступа";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "файл уже существует";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "на диске нет места";
    case kErrorDiskQuotaExceeded:
      return "превышена квота диска";
    case ERROR_WRITE_PROTECT:
      return "диск только для чтения";
    case ERROR_DIRECTORY:
      return "часть пути — не папка";
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return "слишком длинное имя";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "неверный путь";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return "ошибка ввода-вывода";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "открыто слишком много файлов";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "не хватает памяти";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return "файл занят";
    case ERROR_NOT_SAME_DEVICE:
      return "нельзя переместить на другой диск";
    case ERROR_DIR_NOT_EMPTY:
      return "папка не пуста";
    case ERROR_INVALID_PARAMETER:
      return "неверный аргумент";
    default:
      return "системная ошибка " + std::to_string(code);
  }
}

}  // namespace win
