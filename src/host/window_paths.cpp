/*
 * Decides whether a path belongs to the data directory by resolving it on disk first and comparing
 * whole components afterwards. FolderInData resolves the entire target, so a link is judged by
 * where it leads; IsRecordPath resolves only the parent folder and looks at the last component as
 * it stands. Failed lookups end in false, not in an exception.
 */
#include "host/window_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "core/config_layout.h"

namespace host {
namespace fs = std::filesystem;
namespace {

// The canonical form of an existing path; empty on failure.
fs::path Real(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  return ec ? fs::path() : out;
}

// Whether `inner` is `outer` or lies below it, by whole components.
bool Within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

bool EndsWithWav(const std::string& name) {
  // Without this check "wav" would give 3 - 4, which wraps in size_t and makes substr throw.
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
#ifdef _WIN32
  // Windows names ignore case.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
#endif
  return ext == ".wav";
}

}  // namespace

bool FolderInData(const std::string& data, const std::string& sub, std::string* out) {
  const fs::path root = Real(base::PathFromUtf8(data));
  if (root.empty()) return false;
  const fs::path rel = base::PathFromUtf8(sub);
  // Joining with an absolute right side discards the left one: root / "/etc" would be just "/etc".
  if (rel.is_absolute() || rel.has_root_name()) return false;
  const fs::path target = Real(root / rel);
  std::error_code ec;
  if (target.empty() || !Within(root, target) || !fs::is_directory(target, ec)) return false;
  *out = base::PathToUtf8(target);
  return true;
}

bool IsRecordPath(const std::string& data, const std::string& path) {
  const fs::path records = Real(base::PathFromUtf8(core::DataLayout(data).RecordsDir()));
  const fs::path file = base::PathFromUtf8(path);
  if (records.empty() || !file.is_absolute() || !EndsWithWav(base::PathToUtf8(file.filename())))
    return false;
  // Real below would turn "records/../records/a.wav" into a matching parent, so ".." has to be
  // refused before it.
  for (const fs::path& part : file.relative_path())
    if (part == "..") return false;
  const fs::path parent = Real(file.parent_path());
  if (parent.empty() || parent != records) return false;
  std::error_code ec;
  // symlink_status describes the link itself, where status would describe its target.
  const fs::file_status st = fs::symlink_status(file, ec);
  return !ec && fs::is_regular_file(st);
}

}  // namespace host
