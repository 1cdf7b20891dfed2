// Paths that pages name: checked before anything opens or deletes them.
// A page may only open folders inside the data directory and only delete or
// transcribe recordings that lie directly in its records/ folder.
//
//   std::string dir;
//   if (!host::FolderInData(data, sub, &dir)) reply.Fail(host::kErrNoFolder);
//
// Pure functions over the file system; any thread.
#ifndef SLOGAR_HOST_WINDOW_PATHS_H_
#define SLOGAR_HOST_WINDOW_PATHS_H_

#include <string>

#include "base/error.h"

namespace host {

inline const base::Error kErrNoFolder = base::Error::New("папка не найдена");

// The data directory itself (empty `sub`) or the existing directory `sub`
// below it, cleaned (".." and "." resolved, links followed); false for
// anything outside the data directory or not a directory.
bool FolderInData(const std::string& data, const std::string& sub, std::string* out);

// True when `path` names a regular file (not a link) ending in ".wav" whose
// parent folder is exactly <data>/records.
bool IsRecordPath(const std::string& data, const std::string& path);

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_PATHS_H_
