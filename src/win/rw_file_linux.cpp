/*
 * Writes at chosen offsets through a POSIX descriptor that PosixRwFile owns until Close or its
 * destructor; fd_ is -1 once closed, and later calls then fail with EBADF. Both open functions
 * clear `*out` first, so a failed open leaves it null.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "win/files.h"
#include "win/rw_file.h"

namespace win {
namespace {

class PosixRwFile : public RwFile {
 public:
  PosixRwFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixRwFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Error WriteAt(int64_t offset, std::string_view bytes, int64_t* written) override {
    *written = 0;
    if (fd_ < 0) return OsError(EBADF, path_);
    while (!bytes.empty()) {
      // pwrite may take only part of a block: if 4 of 10 bytes at offset 44 are written, the next
      // call puts the other 6 at 48.
      ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset + *written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsError(errno, path_);
      }
      if (n == 0) return OsError(EIO, path_);
      *written += n;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  base::Error Close() override {
    if (fd_ < 0) return OsError(EBADF, path_);
    int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again when it may
    // already belong to another file.
    fd_ = -1;
    // The descriptor is released even when close reports an error.
    if (::close(fd) != 0) return OsError(errno, path_);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

base::Error CreateFileExclusive(const std::string& path, int mode, std::unique_ptr<RwFile>* out) {
  out->reset();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return OsError(errno, path);
  *out = std::make_unique<PosixRwFile>(fd, path);
  return {};
}

base::Error OpenFileForWrite(const std::string& path, std::unique_ptr<RwFile>* out) {
  out->reset();
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return OsError(errno, path);
  *out = std::make_unique<PosixRwFile>(fd, path);
  return {};
}

}  // namespace win
