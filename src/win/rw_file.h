// A file open for writing at chosen offsets: the layer under recordings.
//
// Recordings are created exclusively (an existing file is never overwritten),
// then written sample block by sample block at the end and finally given
// their header at offset 0. RwFile is that narrow seam, so a test can hand a
// writer a file that fails or writes only part of a block.
//
// Thread rule: an RwFile is thread-compatible (one task at a time).
//
//   std::unique_ptr<win::RwFile> f;
//   if (auto err = win::CreateFileExclusive(path, 0644, &f)) return err;
//   int64_t done = 0;
//   auto err = f->WriteAt(44, block, &done);
//   err = f->Close();
#ifndef SLOGAR_WIN_RW_FILE_H_
#define SLOGAR_WIN_RW_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace win {

class RwFile {
 public:
  virtual ~RwFile() = default;
  // Writes `bytes` at `offset`. `*written` gets the number of bytes that
  // reached the file, also on failure (a full disk can take part of a block).
  virtual base::Error WriteAt(int64_t offset, std::string_view bytes, int64_t* written) = 0;
  // Closes the file; later calls fail. The destructor closes an open file
  // silently.
  virtual base::Error Close() = 0;
};

// Creates a new file for reading and writing with `mode` (subject to the
// umask); fails when the file already exists. Paths are UTF-8.
base::Error CreateFileExclusive(const std::string& path, int mode, std::unique_ptr<RwFile>* out);
// Opens an existing file for writing in place (nothing is truncated).
base::Error OpenFileForWrite(const std::string& path, std::unique_ptr<RwFile>* out);

}  // namespace win

#endif  // SLOGAR_WIN_RW_FILE_H_
