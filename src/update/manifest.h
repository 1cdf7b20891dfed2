// The update manifest "version.json": the newest build per system, with the
// SHA-256 digest and size of each of its files.
//
//   update::Manifest m;
//   if (base::Error err = update::DecodeManifest(bytes, &m)) return err;
//   if (auto build = update::Newer(m, host::kBuild, update::kExeName)) ...
//
// Decoding never throws: a manifest whose members have the wrong types is
// undecodable as a whole; unknown keys are ignored. Thread-compatible.
#ifndef SLOGAR_UPDATE_MANIFEST_H_
#define SLOGAR_UPDATE_MANIFEST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace update {

struct File {
  std::string sha256;  // hex, either case, as the site gives it
  int64_t size = 0;    // bytes
};

struct Build {
  std::string version;  // "1.3.7"
  int64_t build = 0;    // compared with the running build's number
  std::string commit;
  std::string date;
  std::vector<std::string> notes;
  std::map<std::string, File> files;  // by file name
};

struct Manifest {
  std::optional<Build> windows;
  std::optional<Build> android;  // another platform's; never offered here
  std::optional<Build> linux;    // (needs strict C++: GNU modes define a macro "linux")
};

// The executable's name in the manifest, and the build this system takes.
#ifdef _WIN32
inline constexpr char kExeName[] = "Slogar.exe";
#else
inline constexpr char kExeName[] = "slogar";
#endif
const std::optional<Build>& ThisSystem(const Manifest& manifest);

inline const base::Error kErrBadManifest = base::Error::New("на сайте непонятный version.json");

// kErrBadManifest unless `bytes` is a manifest.
base::Error DecodeManifest(std::string_view bytes, Manifest* out);

// This system's build when it is newer than `current_build` and lists
// `file_name` with a 64-digit hex digest and a size above 0.
std::optional<Build> Newer(const Manifest& manifest, int64_t current_build,
                           std::string_view file_name);

}  // namespace update

#endif  // SLOGAR_UPDATE_MANIFEST_H_
