// The package table: where each downloadable package comes from, what it is
// called while downloading, how it unpacks and how it is checked.
//
// The runtime comes from its project's releases (the host is the setting
// ort_base; an empty base means no download address: installing then fails
// at once with kErrNoBase, and it can still be installed from a file). The
// speech and speaker models come as sets of files from their public sources
// (sources.h); with model_base or diar_base set, from that mirror instead, in
// the mirror's own form (the speech model's archive, the five speaker files).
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
  bool exact_size = false;       // `size` is the file's length (else it only shows progress)
  std::string sha256;            // lower-case hex; empty when unknown
  bool code = false;             // runs as code: installs only with a digest
  bool gated = false;            // plain files: needs the hub's access token
  bool split = false;            // plain files: the speaker network, split after download
};

struct Packages {
  Package ort;
  // The speech model: its files from their public sources, or (empty) the
  // mirror's archive `gigaam`.
  std::vector<Package> speech;
  Package gigaam;
  // The speaker model's plain files: the public downloads, or the mirror's
  // five in the diarizer's order.
  std::vector<Package> diar;
  // The origin the access token may be sent to.
  std::string hub;
  // The record of sources (SourcesText) written beside each set; empty for
  // a mirror.
  std::string speech_record;
  std::string diar_record;
};

// The bytes the speech and speaker models' downloads come to.
int64_t SpeechBytes(const Packages& table);
int64_t DiarBytes(const Packages& table);

// The table of this platform.
Packages NativePackages(const Bases& bases, bool older_windows = false);
// The table for the download bases of `cfg`.
Packages PackagesFor(const core::Config& cfg, bool older_windows = false);

// The runtime flavours (both are data, so both are tested on any platform).
Package LinuxOrt(const std::string& base);
Package WindowsOrt(const std::string& base, bool older_windows);
// The parts shared by every platform.
Package GigaAmPackage(const std::string& base);
std::vector<Package> DiarPackages(const std::string& base);
// The table around the runtime package `ort`: the speech and speaker sets
// from the active public sources, or the mirrors that `bases` name.
Packages AssemblePackages(Package ort, const Bases& bases);

}  // namespace setup

#endif  // SLOGAR_SETUP_PACKAGES_H_
