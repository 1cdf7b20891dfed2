/*
 * Makes and removes temporary folders for tests and links fixtures into them, copying where a link
 * cannot be made. A folder's path is kept as UTF-8 text and turned back into a filesystem path for
 * its removal.
 */
#include "win/scratch_fake.h"

#include <filesystem>
#include <random>

#include "base/path.h"

namespace win {

ScratchDir::ScratchDir(std::string_view name) {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path p =
        base / ("slogar-" + std::string(name) + "-" + std::to_string(random()));
    // False means the folder exists already, so another random number is tried; other failures
    // throw and end the loop.
    if (std::filesystem::create_directory(p)) {
      path_ = base::PathToUtf8(p);
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(base::PathFromUtf8(path_), ec);
}

std::string ScratchDir::Join(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void LinkOrCopy(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path source = base::PathFromUtf8(from), target = base::PathFromUtf8(to);
  std::error_code ec;
  if (fs::is_directory(source)) {
    fs::create_directory_symlink(source, target, ec);
  } else {
    fs::create_symlink(source, target, ec);
  }
  if (ec) fs::copy(source, target, fs::copy_options::recursive);
}

}  // namespace win
