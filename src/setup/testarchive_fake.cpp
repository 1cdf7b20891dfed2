/*
 * Writes small archives for tests through libarchive, and reads, writes and hashes whole files. An
 * archive is built in libarchive's order: format and filter, options, open, then a header and its
 * data per entry, and close. Failures reach the test as std::runtime_error.
 */
#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "setup/archive_names.h"
#include "setup/testarchive.h"
#include "win/crypto.h"

namespace setup {

void WriteTestArchive(const std::string& path, TestFormat format,
                      const std::vector<TestEntry>& entries) {
  archive* a = archive_write_new();
  // The gzip filter wraps the whole tar stream; zip compresses each entry itself and needs no
  // filter.
  if (format == TestFormat::kTarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
    if (format == TestFormat::kZipStored) archive_write_set_options(a, "zip:compression=store");
    WriteUtf8Names(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    // The text belongs to the archive object, so it is copied before the free.
    std::string text = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error(text);
  }
  for (const TestEntry& t : entries) {
    archive_entry* e = archive_entry_new();
    SetArchiveEntryName(e, t.name);
    archive_entry_set_perm(e, 0644);
    // A fixed time keeps entry times independent of the clock.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (t.type) {
      case TestEntry::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size has to be known before the header is written, because tar stores it there ahead
        // of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(t.content.size()));
        break;
      case TestEntry::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        // Replaces the 0644 set above: a folder needs its execute bits to be entered once
        // unpacked.
        archive_entry_set_perm(e, 0755);
        break;
      case TestEntry::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.link.c_str());
        break;
      case TestEntry::kHardlink:
        // A hard link is a regular-file entry that names its target and carries no data.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.link.c_str());
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) {
      std::string text = archive_error_string(a);
      archive_entry_free(e);
      archive_write_free(a);
      throw std::runtime_error(text);
    }
    if (t.type == TestEntry::kFile && !t.content.empty()) {
      archive_write_data(a, t.content.data(), t.content.size());
    }
    archive_entry_free(e);
  }
  // Closing writes the archive's tail, such as zip's central directory, which readers look entries
  // up in.
  archive_write_close(a);
  archive_write_free(a);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A missing file leaves the stream failed and nothing is copied, hence the empty result.
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + path);
}

std::string FileSha256(const std::string& path) {
  std::string hex;
  if (win::Sha256File(path, &hex)) throw std::runtime_error("sha256 " + path);
  return hex;
}

}  // namespace setup
