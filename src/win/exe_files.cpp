/*
 * Carries out the ExeFiles steps on the real file system. Moving, the write test, preparing and
 * syncing go to the per-system functions of exe_files_backend.h, while deletion, the existence
 * check and the search for old copies use std::filesystem. The object holds no state, so calls
 * share nothing.
 */
#include "win/exe_files.h"

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "win/exe_files_backend.h"
#include "win/files.h"

namespace win {
namespace {

namespace fs = std::filesystem;

class SystemExeFiles : public ExeFiles {
 public:
  base::Error Move(const std::string& from, const std::string& to) override {
    return MoveNoReplace(from, to);
  }
  base::Error Remove(const std::string& path) override {
    std::error_code ec;
    // A missing file makes remove return false with ec clear, so only a real failure becomes an
    // error.
    fs::remove(base::PathFromUtf8(path), ec);
    return ec ? OsError(ec, base::PathToUtf8(base::PathFromUtf8(path).filename())) : base::Error();
  }
  bool Exists(const std::string& path) override {
    std::error_code ec;
    // An error during the check gives false, the same as a missing file.
    return fs::exists(base::PathFromUtf8(path), ec);
  }
  base::Error WriteTest(const std::string& dir) override { return WriteTestIn(dir); }
  base::Error Prepare(const std::string& file, const std::string& like) override {
    return PrepareLike(file, like);
  }
  base::Error SyncFolder(const std::string& dir) override { return SyncDir(dir); }
  std::vector<std::string> OldCopies(const std::string& exe) override {
    const fs::path p = base::PathFromUtf8(exe);
    const std::string file = base::PathToUtf8(p.filename());
    const std::string prefix = file + ".old";
    std::vector<std::string> out;
    std::error_code ec;
    // An error in opening or advancing the listing ends the loop, and the names found so far are
    // returned.
    for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = base::PathToUtf8(it->path().filename());
      // For "app" this takes "app.old" and "app.old-1", but not "app.old-" (nothing after the
      // dash) or "app.older".
      if (name == prefix || (name.size() > prefix.size() + 1 && name.rfind(prefix + "-", 0) == 0)) {
        // Spelled as `exe` is (the folder's path as the caller wrote it,
        // whatever separators Windows would put in).
        out.push_back(exe + name.substr(file.size()));
      }
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<ExeFiles> NewExeFiles() { return std::make_unique<SystemExeFiles>(); }

}  // namespace win
