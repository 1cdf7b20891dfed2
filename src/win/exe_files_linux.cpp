/*
 * Does the Linux steps of an executable swap with direct system calls: a rename that refuses an
 * existing target, a trial file in the folder, and copying mode bits. PrepareLike and SyncDir both
 * end in Fsync, which opens the path just to flush it. Failures are reported through ErrnoError.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/path.h"
#include "win/exe_files_backend.h"
#include "win/files.h"

namespace win {
namespace {

std::string Name(const std::string& path) {
  return base::PathToUtf8(base::PathFromUtf8(path).filename());
}

base::Error Fsync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return ErrnoError(errno, Name(path));
  const int rc = ::fsync(fd);
  // close may change errno, so the value from fsync is saved first.
  const int saved = errno;
  ::close(fd);
  return rc == 0 ? base::Error() : ErrnoError(saved, Name(path));
}

}  // namespace

base::Error MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL and ENOSYS mean the flag or the call is unsupported; other errors, EEXIST among them,
  // are final.
  if (errno != EINVAL && errno != ENOSYS) return ErrnoError(errno, Name(from));
  // A file system without RENAME_NOREPLACE: check, then rename.
  if (::access(to.c_str(), F_OK) == 0) return ErrnoError(EEXIST, Name(to));
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError(errno, Name(from));
  return {};
}

base::Error WriteTestIn(const std::string& dir) {
  const std::string path = dir + "/.write-test";
  // O_EXCL demands a new file, so success shows that the folder accepts new entries.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(path.c_str());  // left by an earlier test that was cut off
    return WriteTestIn(dir);
  }
  if (fd < 0) return ErrnoError(errno, dir);
  ::close(fd);
  ::unlink(path.c_str());
  return {};
}

base::Error PrepareLike(const std::string& file, const std::string& like) {
  struct stat st {};
  if (::stat(like.c_str(), &st) != 0) return ErrnoError(errno, Name(like));
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100755 becomes
  // 0755.
  if (::chmod(file.c_str(), st.st_mode & 07777) != 0) return ErrnoError(errno, Name(file));
  return Fsync(file, O_RDONLY);
}

base::Error SyncDir(const std::string& dir) { return Fsync(dir, O_RDONLY | O_DIRECTORY); }

}  // namespace win
