// Entry names of libarchive's archives as UTF-8, on every system.
//
// On Windows libarchive keeps names in UTF-16: the UTF-8 getter gives NULL
// for every name that is not plain ASCII, and the narrow setter reads the
// name in the ANSI code page. Elsewhere the UTF-8 forms are used as before.
#ifndef SLOGAR_SETUP_ARCHIVE_NAMES_H_
#define SLOGAR_SETUP_ARCHIVE_NAMES_H_

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "base/utf8.h"

namespace setup {

inline std::string ArchiveEntryName(archive_entry* e) {
#ifdef _WIN32
  if (const wchar_t* wide = archive_entry_pathname_w(e)) {
    return base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(wide));
  }
#endif
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  return name != nullptr ? name : "";
}

inline void SetArchiveEntryName(archive_entry* e, const std::string& utf8) {
#ifdef _WIN32
  const std::u16string wide = base::utf8::ToUtf16(utf8);
  archive_entry_copy_pathname_w(e, reinterpret_cast<const wchar_t*>(wide.c_str()));
#else
  archive_entry_set_pathname(e, utf8.c_str());
#endif
}

// Before writing: a zip writer on Windows stores the names in UTF-8 (and
// says so in the header); without this it would convert them to the ANSI
// code page, where a Cyrillic name has no form and the writer fails.
inline void WriteUtf8Names(archive* a) {
#ifdef _WIN32
  archive_write_set_option(a, "zip", "hdrcharset", "UTF-8");
#else
  (void)a;
#endif
}

}  // namespace setup

#endif  // SLOGAR_SETUP_ARCHIVE_NAMES_H_
