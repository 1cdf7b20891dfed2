// Files service: whole-file reads and atomic writes.
//
// WriteFileAtomic never leaves a half-written file behind: it writes a new
// temporary file beside the target (created exclusively), flushes it to disk
// and renames it over the target. On any failure the target is unchanged and
// no temporary file is left. All descriptors are opened close-on-exec.
// Thread-safe. Paths are UTF-8.
#ifndef SLOGAR_WIN_FILES_H_
#define SLOGAR_WIN_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace win {

base::Error WriteFileAtomic(const std::string& path, std::string_view bytes, int mode);
// WriteFileAtomic's temporary files are named "<target>.tmp-" and this many
// lower-case hexadecimal digits.
inline constexpr size_t kTempSuffixDigits = 12;
// Whether `name` (a file name without folders) is such a temporary file.
inline bool IsAtomicTempName(std::string_view name) {
  constexpr std::string_view kInfix = ".tmp-";
  if (name.size() <= kInfix.size() + kTempSuffixDigits) return false;
  const std::string_view suffix = name.substr(name.size() - kTempSuffixDigits);
  if (name.substr(name.size() - kTempSuffixDigits - kInfix.size(), kInfix.size()) != kInfix)
    return false;
  for (char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
// The whole file; an error (with the OS reason in Russian) when it cannot be read.
base::Error ReadFile(const std::string& path, std::string* bytes);
// Up to `count` bytes from `offset` (fewer where the file ends) and the
// file's size at the time of the read.
base::Error ReadFileAt(const std::string& path, int64_t offset, int64_t count, std::string* bytes,
                       int64_t* size);
// Creates the folder and its parents with the given mode; an existing folder
// is success.
base::Error MakeDirs(const std::string& path, int mode = 0755);

// A short Russian text for an OS error code (errno on Linux, GetLastError on
// Windows), for example "нет такого файла или папки".
std::string OsErrorText(int code);
// An Error "<what>: <OsErrorText(code)>" (just the OS text when `what` is empty).
base::Error OsError(int code, std::string_view what = {});

// The same for an errno value, which the C and C++ libraries set on every
// system (streams, fopen): on Linux the same as OsErrorText and OsError.
std::string ErrnoText(int code);
base::Error ErrnoError(int code, std::string_view what = {});

// For a std::error_code (std::filesystem reports both kinds): the errno text
// for the generic category, else the OS text.
std::string OsErrorText(const std::error_code& ec);
base::Error OsError(const std::error_code& ec, std::string_view what = {});

// A path that holds a NUL character (Windows would cut it there).
inline const base::Error kErrBadPath = base::Error::New("неверный путь");

}  // namespace win

#endif  // SLOGAR_WIN_FILES_H_
