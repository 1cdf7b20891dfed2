/*
 * Reads and writes whole files and creates folders with Linux system calls. WriteFileAtomic fills
 * a temporary file, named with RandomSuffix, through WriteAll and then renames it, so a reader of
 * the target sees either the old content or the new. The read and write loops retry calls
 * interrupted by a signal and cope with short transfers. Failures carry the path as the caller
 * gave it.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/path.h"
#include "win/files.h"

namespace win {
namespace {

std::string RandomSuffix() {
  // Each byte becomes two digits, so 6 bytes give the 12 that IsAtomicTempName looks for.
  unsigned char bytes[kTempSuffixDigits / 2];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    unsigned v = static_cast<unsigned>(getpid()) * 7919u + counter++;
    std::memcpy(bytes, &v, sizeof v);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    // The high half goes first: 0xa7 gives "a7".
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked for; the rest goes into the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

base::Error WriteFileAtomic(const std::string& path, std::string_view bytes, int mode) {
  std::string tmp = path + ".tmp-" + RandomSuffix();
  // O_EXCL makes a name already in use an error, so another writer's temporary file is not
  // truncated.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return OsError(errno, path);
  int err = 0;
  // The first failing step skips the rest and leaves its errno for `err`. The fsync has to precede
  // the rename, or a crash could leave the target's name on a file whose data never reached the
  // disk.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 ||  // not narrowed by the umask
      !WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    err = errno;
  }
  // The descriptor is closed even after a failure, but an error from close counts only when
  // nothing failed before it.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return OsError(err, path);
  }
  // Make the rename itself durable.
  std::string dir = base::PathToUtf8(base::PathFromUtf8(path).parent_path());
  // A bare file name has an empty parent, which stands for the current folder. Errors from here on
  // are not reported, since the target already has its new content.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

base::Error ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError(errno, path);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int err = errno;
      ::close(fd);
      return OsError(err, path);
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

base::Error ReadFileAt(const std::string& path, int64_t offset, int64_t count, std::string* bytes,
                       int64_t* size) {
  bytes->clear();
  *size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return OsError(err, path);
  }
  *size = st.st_size;
  // Limited to what the file holds past `offset`: with size 100, offset 90 and count 50 it is 10
  // bytes. An offset past the end or a negative count gives 0.
  bytes->resize(
      static_cast<size_t>(std::clamp<int64_t>(count, 0, std::max<int64_t>(0, *size - offset))));
  size_t done = 0;
  while (done < bytes->size()) {
    // pread may return less than asked for, so each round goes on at offset + done.
    ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return OsError(err, path);
    }
    if (n == 0) break;  // the file ended since fstat
    done += static_cast<size_t>(n);
  }
  // Cuts off the zero filler that the first resize left where nothing was read.
  bytes->resize(done);
  ::close(fd);
  return {};
}

base::Error MakeDirs(const std::string& path, int mode) {
  std::error_code ec;
  std::filesystem::path p = base::PathFromUtf8(path);
  if (std::filesystem::is_directory(p, ec)) return {};
  std::filesystem::path partial;
  // The parts of "/a/b" are "/", "a" and "b", so `partial` grows from "/" to "/a" to "/a/b" and
  // parents are made before their children.
  for (const auto& part : p) {
    partial /= part;
    if (partial.empty() || std::filesystem::is_directory(partial, ec)) continue;
    // Another process may create the folder between the check and mkdir; EEXIST then does not stop
    // the walk.
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return OsError(errno, path);
    }
  }
  return {};
}

// On Linux the system's error codes are errno values, so both texts come from one table.
std::string OsErrorText(int code) { return ErrnoText(code); }

}  // namespace win
