// ExeFiles: the file steps that replace the program's own executable while
// it runs (the updater's swap), behind one interface so tests can make any
// step fail.
//
// Linux: rename(2) keeps a running executable's processes on their inode,
// and the new file gets the old one's mode bits and an fsync before it is
// moved in; the folder is synced after. Windows: a running .exe can be
// renamed but not deleted or replaced: MoveFileExW with
// MOVEFILE_WRITE_THROUGH (never MOVEFILE_REPLACE_EXISTING), DeleteFileW,
// FlushFileBuffers, and the write test with CreateFileW(CREATE_NEW,
// FILE_FLAG_DELETE_ON_CLOSE).
//
// Thread-safe; paths are UTF-8.
//
//   auto files = win::NewExeFiles();
//   if (base::Error err = files->Move(exe, exe + ".old")) return err;
#ifndef SLOGAR_WIN_EXE_FILES_H_
#define SLOGAR_WIN_EXE_FILES_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace win {

class ExeFiles {
 public:
  virtual ~ExeFiles() = default;
  // Renames `from` to `to`; fails when `to` exists. Written through to disk.
  virtual base::Error Move(const std::string& from, const std::string& to) = 0;
  // Deletes a file; one that is not there counts as deleted.
  virtual base::Error Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Creates and deletes a file in `dir`: whether new files may go there.
  virtual base::Error WriteTest(const std::string& dir) = 0;
  // Gives `file` the mode bits of `like` (Linux) and flushes it to disk.
  virtual base::Error Prepare(const std::string& file, const std::string& like) = 0;
  // Flushes the folder's entries to disk (nothing to do on Windows).
  virtual base::Error SyncFolder(const std::string& dir) = 0;
  // The earlier executables kept beside `exe`: exe.old, exe.old-1, ... that
  // exist, in no particular order.
  virtual std::vector<std::string> OldCopies(const std::string& exe) = 0;
};

std::unique_ptr<ExeFiles> NewExeFiles();

}  // namespace win

#endif  // SLOGAR_WIN_EXE_FILES_H_
