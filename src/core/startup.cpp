#include "core/startup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "core/records.h"
#include "win/files.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Takes every access away from the group and others.
void MakePrivate(const std::string& folder, std::vector<std::string>* log) {
  std::error_code ec;
  const fs::path p = base::PathFromUtf8(folder);
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::is_directory(st)) return;
  constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & kOthers) == fs::perms::none) return;
  fs::permissions(p, kOthers, fs::perm_options::remove, ec);
  if (ec) log->push_back(folder + ": " + win::OsErrorText(ec));
}

void RemoveStaleTemps(const std::string& dir, std::vector<std::string>* log) {
  std::vector<fs::path> stale;
  std::error_code ec;
  fs::directory_iterator it(base::PathFromUtf8(dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (win::IsAtomicTempName(base::PathToUtf8(it->path().filename())) &&
        it->is_regular_file(type_ec))
      stale.push_back(it->path());
  }
  std::sort(stale.begin(), stale.end());
  for (const fs::path& p : stale) {
    const std::string name = base::PathToUtf8(p.filename());
    std::error_code rm_ec;
    if (fs::remove(p, rm_ec)) {
      log->push_back("удалён оставшийся временный файл " + name);
    } else if (rm_ec) {
      log->push_back(name + ": " + win::OsErrorText(rm_ec));
    }
  }
}

}  // namespace

std::vector<std::string> TidyDataDir(const std::string& dir) {
  std::vector<std::string> log;
  const std::string records = dir + "/records";
  MakePrivate(dir, &log);
  MakePrivate(records, &log);
  RemoveStaleTemps(dir, &log);
  std::vector<std::string> failed;
  for (const std::string& name : RepairRecords(records, &failed)) {
    log.push_back("запись " + name + " была оборвана: заголовок восстановлен");
  }
  for (const std::string& f : failed) log.push_back("запись не восстановлена: " + f);
  return log;
}

}  // namespace core
