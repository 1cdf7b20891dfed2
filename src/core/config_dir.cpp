/*
 * Chooses the data directory from the executable's place, the environment and the disk. DefaultDir
 * works out the per-user folder first, because that folder is both the source of a migration and
 * the answer when the portable place is ruled out. The environment, the writable test and the
 * rename come through the callbacks of DirFacts, while checks for existing folders and files go
 * straight to the disk.
 */
#include "core/config_dir.h"

#include <filesystem>

#include "base/path.h"
#include "core/config_layout.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/system.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& dir, const char* name) {
  return base::PathToUtf8(base::PathFromUtf8(dir) / base::PathFromUtf8(name));
}

std::optional<std::string> Env(const DirFacts& facts, const char* name) {
  std::optional<std::string> value = facts.env(name);
  // An empty variable counts as unset; otherwise APPDATA="" would give the relative path "Slogar",
  // which depends on the working directory.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The per-user folder, when the environment names one.
std::optional<std::string> RoamingDir(const DirFacts& facts) {
  if (auto appdata = Env(facts, "APPDATA")) return Join(*appdata, "Slogar");
  if (auto xdg = Env(facts, "XDG_DATA_HOME"); xdg && base::PathFromUtf8(*xdg).is_absolute()) {
    return Join(*xdg, "slogar");
  }
  if (auto home = Env(facts, "HOME")) return Join(Join(Join(*home, ".local"), "share"), "slogar");
  return std::nullopt;
}

bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(base::PathFromUtf8(path), ec);
}

// Moves the per-user folder to the portable place; when it cannot be moved,
// copies the settings and the prompt history and leaves the folder.
void Migrate(const DirFacts& facts, const std::string& from, const std::string& to) {
  // A rename takes everything along, recordings included; the copy below is only for when it
  // fails.
  if (facts.move(from, to)) return;
  if (win::MakeDirs(to, 0700)) return;
  for (std::string_view name : {DataLayout::kConfigFile, DataLayout::kPromptsFile}) {
    std::string bytes;
    // Each file is copied on its own: one that cannot be read or written is skipped, and its
    // original stays in `from`.
    if (win::ReadFile(DataLayout(from).Path(name), &bytes).ok()) {
      win::WriteFileAtomic(DataLayout(to).Path(name), bytes, 0600).IgnoreError();
    }
  }
}

}  // namespace

DirFacts SystemDirFacts() {
  DirFacts facts;
  facts.exe = win::ExePath();
  facts.env = [](const char* name) { return win::GetEnv(name); };
  facts.writable = win::DirWritable;
  facts.move = [](const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(base::PathFromUtf8(from), base::PathFromUtf8(to), ec);
    return !ec;
  };
  facts.account_home = win::AccountHome;
  return facts;
}

std::string PortableDir(const std::string& exe) {
  return base::PathToUtf8(base::PathFromUtf8(exe).parent_path() / base::PathFromUtf8("data"));
}

bool InstalledByPackage(const std::string& exe) {
  // With an empty path the marker would be looked up relative to the working directory.
  if (exe.empty()) return false;
  std::error_code ec;
  // Two steps up: /usr/bin/slogar gives /usr, so the marker is /usr/share/slogar/package.
  const fs::path prefix = base::PathFromUtf8(exe).parent_path().parent_path();
  return fs::is_regular_file(prefix / base::PathFromUtf8(kPackageMarker), ec);
}

std::string DefaultDir(const DirFacts& facts) {
  std::optional<std::string> roaming = RoamingDir(facts);
  // A packaged program lives in a system folder, shared by every user (and
  // writable when root starts it): its data is per user.
  if (!facts.exe.empty() && !InstalledByPackage(facts.exe)) {
    std::string exe_dir = base::PathToUtf8(base::PathFromUtf8(facts.exe).parent_path());
    std::string portable = PortableDir(facts.exe);
    // This comes before the writable test, so an existing folder is used even beside a read-only
    // executable. It also ends later starts here once a migration has made the folder.
    if (IsDir(portable)) return portable;
    if (facts.writable(exe_dir)) {
      std::error_code ec;
      if (roaming &&
          fs::is_regular_file(base::PathFromUtf8(DataLayout(*roaming).ConfigFile()), ec)) {
        Migrate(facts, *roaming, portable);
      }
      // Returned whatever Migrate achieved; without a migration the folder may not exist yet.
      return portable;
    }
  }
  if (roaming) return *roaming;
  return Join(Join(facts.account_home(), ".slogar"), "slogar");
}

std::string DefaultDir() { return DefaultDir(SystemDirFacts()); }

}  // namespace core
