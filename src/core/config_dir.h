// The data directory: where all of the program's files live.
//
// DefaultDir prefers a portable folder "data" beside the executable, made
// when the executable's folder takes new files, unless a system package
// installed the executable; an older configuration in the
// per-user folder is moved (or copied) there first. Otherwise the per-user
// folder: $APPDATA/Slogar when APPDATA is set, else $XDG_DATA_HOME/slogar
// (an absolute one), else $HOME/.local/share/slogar, else ".slogar/slogar"
// in the account's home folder.
//
//   std::string dir = core::DefaultDir();
//
// Tests pass DirFacts of their own. Call it from the start thread.
#ifndef SLOGAR_CORE_CONFIG_DIR_H_
#define SLOGAR_CORE_CONFIG_DIR_H_

#include <functional>
#include <optional>
#include <string>

namespace core {

// What DefaultDir looks at besides the folders themselves.
struct DirFacts {
  std::string exe;  // the executable's full path; empty when unknown
  std::function<std::optional<std::string>(const char* name)> env;
  std::function<bool(const std::string& dir)> writable;
  // Renames a folder; false when it cannot (another disk, no access).
  std::function<bool(const std::string& from, const std::string& to)> move;
  std::function<std::string()> account_home;
};

// The facts of this process and system.
DirFacts SystemDirFacts();

// The portable data directory of the executable `exe`: "data" beside it.
std::string PortableDir(const std::string& exe);

// What a system package (the .deb) installs beside the executable's prefix:
// <prefix>/bin/slogar comes with <prefix>/share/slogar/package. Its presence
// means the package manager owns the executable.
inline constexpr char kPackageMarker[] = "share/slogar/package";

// Whether the system's package manager installed `exe` (see kPackageMarker).
bool InstalledByPackage(const std::string& exe);

// The default data directory (UTF-8), when no folder is given on the command line.
std::string DefaultDir(const DirFacts& facts);
std::string DefaultDir();

}  // namespace core

#endif  // SLOGAR_CORE_CONFIG_DIR_H_
