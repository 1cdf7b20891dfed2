// Archive extraction: gzip-compressed tar and zip, read with libarchive and
// written by this code, never by the archive library itself.
//
// Only regular files are extracted (no devices or folders of their own; a
// link only as a copy, see the anchored ExtractTarGz), and only under names that stay inside the
// destination: "/" and "\" both separate elements, and absolute, drive and network names, empty,
// "." or ".." elements, ":" or control characters, a trailing dot or space and device names (CON,
// NUL, COM1, ...) are skipped. Every file is written as
// "<name>.part" and renamed when complete. Sizes are capped (Limits): an entry
// that writes past its declared size, or an archive that unpacks too much or
// has too many entries, stops the extraction with "распакованный архив слишком
// велик — остановлено". A damaged archive gives "архив повреждён: " and the
// reader's text.
//
// Thread-safe (no shared state).
//
//   std::set<std::string> wanted = {"libonnxruntime.so.1.20.1"};
//   base::Error err = setup::ExtractTarGz(data + "/ort.tgz", data + "/ort", &wanted);
#ifndef SLOGAR_SETUP_ARCHIVE_H_
#define SLOGAR_SETUP_ARCHIVE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace setup {

struct Limits {
  int64_t entry_bytes = int64_t{1} << 30;  // one entry
  int64_t total_bytes = int64_t{2} << 30;  // the whole extraction
  int64_t entries = 10000;                 // entries read, extracted or not
};

// Extracts the regular files of a .tar.gz into `dest`, flattened to their
// last name element; with `wanted`, only files of those names. Links are
// skipped. A file with an execute bit in the archive gets mode 0755 (in
// both forms).
base::Error ExtractTarGz(const std::string& archive, const std::string& dest,
                         const std::set<std::string>* wanted, const Limits& limits = {});
// The same with an anchor, as ExtractZip: the folder of the last entry
// named `anchor` becomes `dest` (entries outside it are skipped, subfolders
// kept; a missing anchor flattens everything). A symbolic or hard link whose
// chain of at most 8 links ends at a regular entry of the link's own folder
// becomes a copy of that file (a shared library's version names); every
// other link is skipped. Copies count against the limits like entries.
base::Error ExtractTarGz(const std::string& archive, const std::string& dest,
                         const std::string& anchor, const Limits& limits = {});

// Extracts a .zip into `dest`. With an anchor, the folder of the last entry
// named so becomes `dest` (entries outside it are skipped, subfolders kept);
// without one, every file lands in `dest` under its last name element.
// ".pdb" and ".lib" files are left out.
base::Error ExtractZip(const std::string& archive, const std::string& dest,
                       const std::string& anchor, const Limits& limits = {});

// The elements of an entry name when every one of them is safe to create
// inside a folder; nullopt otherwise.
std::optional<std::vector<std::string>> SafeElements(std::string_view name);

}  // namespace setup

#endif  // SLOGAR_SETUP_ARCHIVE_H_
