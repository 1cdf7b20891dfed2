#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "win/folders.h"

namespace win {

std::string AccountHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

bool DirWritable(const std::string& dir) {
  std::string path = (dir.empty() ? std::string(".") : dir) + "/.slogar-XXXXXX";
  // Fills in the X characters in place, so path then names the file to unlink.
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  unlink(path.c_str());
  return true;
}

}  // namespace win
