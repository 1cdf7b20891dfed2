// The package table: where each downloadable package comes from, what it is
// called while downloading, how it unpacks and how it is checked.
//
// Host names are settings (Bases); paths and file names are fixed here. An
// empty base means the package has no download address: installing it then
// fails at once with kErrNoBase, and it can still be installed from a file.
// Tests build their own tables.
//
// Plain data; thread-compatible.
//
//   setup::Packages table = setup::NativePackages({.ort = cfg.ort_base, ...});
//   setup::InstallOrt(net, table, data, &cancel, progress);
#ifndef SLOGAR_SETUP_PACKAGES_H_
#define SLOGAR_SETUP_PACKAGES_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/config.h"

namespace setup {

inline const base::Error kErrNoBase =
    base::Error::New("адрес загрузки не задан — установите пакет из файла: slogar install ФАЙЛ");

// The three download hosts (settings ort_base, model_base, diar_base).
struct Bases {
  std::string ort = core::kDefaultOrtBase;
  std::string model;
  std::string diar;
};

enum class ArchiveKind { kPlain, kTarGz, kZip };

struct Package {
  std::string name;    // the published file name ("onnxruntime-linux-x64-1.20.1.tgz")
  std::string url;     // empty when its base is not set
  std::string folder;  // in the data directory: one of core::DataLayout's folders
  std::string temp;    // archives: the download's name in the data directory, <folder>.<ext>
  ArchiveKind kind = ArchiveKind::kPlain;
  std::set<std::string> wanted;  // tar: the files to take (all when empty)
  std::string anchor;            // zip: the file whose folder becomes `folder`
  std::string ready;             // a file in `folder` that the package must leave
  int64_t size = 0;              // expected bytes; 0 when unknown
  std::string sha256;            // lower-case hex; empty when unknown
  bool code = false;             // runs as code: installs only with a digest
};

struct Packages {
  Package ort;
  Package gigaam;
  std::vector<Package> diar;  // plain files, in the order of the diarization model
};

// The table of this platform.
Packages NativePackages(const Bases& bases, bool older_windows = false);

// The runtime flavours (both are data, so both are tested on any platform).
Package LinuxOrt(const std::string& base);
Package WindowsOrt(const std::string& base, bool older_windows);
// The parts shared by every platform.
Package GigaAmPackage(const std::string& base);
std::vector<Package> DiarPackages(const std::string& base);

}  // namespace setup

#endif  // SLOGAR_SETUP_PACKAGES_H_
