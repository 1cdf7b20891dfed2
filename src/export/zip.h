// Writing a ZIP archive into memory (the container of a DOCX file).
#ifndef SLOGAR_EXPORT_ZIP_H_
#define SLOGAR_EXPORT_ZIP_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace exporter {

struct ZipEntry {
  std::string name;  // ASCII, with "/" between folders
  std::string data;
};

// The archive of `entries` in their order: each a regular file compressed
// with deflate, mode 0644, one fixed time (the bytes depend on the content
// alone, up to the time zone's shift of the DOS time), no Zip64 records.
// Fails with libarchive's text.
base::Error Zip(const std::vector<ZipEntry>& entries, std::string* out);

}  // namespace exporter

#endif  // SLOGAR_EXPORT_ZIP_H_
