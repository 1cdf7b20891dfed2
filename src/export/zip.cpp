/*
 * Builds a ZIP archive through libarchive's streaming writer, with a string as the sink. Zip sets
 * up the writer, then sends a header and the data for each entry and closes; AppendToString
 * collects the bytes as they come. The deleters release the handles on every return path, and a
 * failure empties the output, so partial archives don't reach the caller.
 */
#include "export/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace exporter {
namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t AppendToString(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// 2000-01-01 12:00 UTC: a DOS time on the same day in every time zone.
constexpr time_t kTime = 946728000;

}  // namespace

base::Error Zip(const std::vector<ZipEntry>& entries, std::string* out) {
  out->clear();
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  auto failed = [&] {
    const char* text = archive_error_string(a.get());
    out->clear();
    return base::Error::New(text != nullptr ? text : "?");
  };
  // The format comes first because the deflate option applies to a ZIP writer. A last block of 1
  // byte leaves the archive without padding.
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), out, nullptr, AppendToString, nullptr) != ARCHIVE_OK) {
    return failed();
  }
  for (const ZipEntry& entry : entries) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), entry.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // Known before the header, the size keeps the entry out of Zip64.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(entry.data.size()));
    archive_entry_set_mtime(e.get(), kTime, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return failed();
    // One call may take only part of the data. Zero counts as failure, or the loop could spin
    // forever; empty data skips the loop.
    for (size_t done = 0; done < entry.data.size();) {
      const la_ssize_t n =
          archive_write_data(a.get(), entry.data.data() + done, entry.data.size() - done);
      if (n <= 0) return failed();
      done += static_cast<size_t>(n);
    }
  }
  // Closing writes the central directory, so it can still fail.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return failed();
  return {};
}

}  // namespace exporter
