/*
 * Turns download bases and the active public sources into the table of packages an installer works
 * from. PackagesFor takes the bases from the configuration and hands them to the platform's
 * NativePackages, which picks a runtime package and passes it to AssemblePackages. There an empty
 * model or diar base selects the public files, and a set one selects the mirror's form. Nothing is
 * downloaded or checked here; the functions only fill in plain data, and the byte counts at the
 * end are sums over a finished table.
 */
#include "setup/packages.h"

#include "core/config_layout.h"
#include "setup/sources.h"

namespace setup {
namespace {

constexpr const char* kOrtVersion = "1.20.1";
constexpr const char* kOrtOlderVersion = "1.12.1";
// Published digests of the release archives.
constexpr const char* kOrtLinuxSha256 =
    "67db4dc1561f1e3fd42e619575c82c601ef89849afc7ea85a003abbac1a1a105";
constexpr const char* kOrtWindowsSha256 =
    "78d447051e48bd2e1e778bba378bec4ece11191c9e538cf7b2c4a4565e8f5581";

using core::DataLayout;

// An empty base gives an empty address rather than a relative one, which is how a package says it
// has no download address. Trailing slashes are dropped first, so "host//" and "a" give "host/a".
std::string Join(const std::string& base, const std::string& path) {
  if (base.empty()) return {};
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + "/" + path;
}

// Plain packages for the public files of one folder.
std::vector<Package> FromSources(const std::vector<PublicFile>& files, std::string_view folder) {
  std::vector<Package> out;
  for (const PublicFile& f : files) {
    Package p;
    p.name = f.target;
    p.url = f.url;
    p.folder = std::string(folder);
    // A split file does not stay under its own name, so readiness is judged by the trunk that the
    // split leaves; other files are ready under their target name.
    p.ready = f.split ? std::string(kSplitTrunk) : f.target;
    p.size = f.size;
    // The size is the published length here, so it can be checked and not just used for progress.
    p.exact_size = true;
    p.sha256 = f.sha256;
    p.gated = f.gated;
    p.split = f.split;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

Package LinuxOrt(const std::string& base) {
  Package p;
  p.name = std::string("onnxruntime-linux-x64-") + kOrtVersion + ".tgz";
  p.url = Join(
      base, std::string("microsoft/onnxruntime/releases/download/v") + kOrtVersion + "/" + p.name);
  p.folder = DataLayout::kRuntimeDir;
  p.temp = p.folder + ".tgz";
  p.kind = ArchiveKind::kTarGz;
  p.ready = core::kLinuxRuntimeLibrary;
  // Only the library itself is taken from the tar, and that same file then marks the package as
  // ready.
  p.wanted = {p.ready};
  p.sha256 = kOrtLinuxSha256;
  p.code = true;
  return p;
}

Package WindowsOrt(const std::string& base, bool older_windows) {
  const std::string version = older_windows ? kOrtOlderVersion : kOrtVersion;
  Package p;
  p.name = "onnxruntime-win-x64-" + version + ".zip";
  p.url = Join(base, "microsoft/onnxruntime/releases/download/v" + version + "/" + p.name);
  p.folder = DataLayout::kRuntimeDir;
  p.temp = p.folder + ".zip";
  p.kind = ArchiveKind::kZip;
  // The zip is unpacked by anchor instead of by a wanted list: the folder that holds this library
  // becomes the runtime folder.
  p.anchor = core::kWindowsRuntimeLibrary;
  p.ready = core::kWindowsRuntimeLibrary;
  p.sha256 = older_windows ? "" : kOrtWindowsSha256;  // the older archive's digest is pinned later
  p.code = true;
  return p;
}

Package GigaAmPackage(const std::string& base) {
  Package p;
  p.name = "gigaam-v3-onnx-int8.tar.gz";
  p.url = Join(base, "releases/download/v1.0/" + p.name);
  p.folder = DataLayout::kSpeechDir;
  p.temp = p.folder + ".tar.gz";
  p.kind = ArchiveKind::kTarGz;
  // The archive is limited to the names in core::kSpeechFiles; other entries are not asked for.
  for (const core::PackageFile& f : core::kSpeechFiles) p.wanted.emplace(f.name);
  // A round figure: exact_size stays false, so it serves progress display only.
  p.size = 213000000;
  return p;
}

std::vector<Package> DiarPackages(const std::string& base) {
  std::vector<Package> out;
  for (const core::PackageFile& f : core::kDiarFiles) {
    Package p;
    p.name = std::string(f.name);
    p.url = Join(base, "slogar/models/diar/" + p.name);
    p.folder = DataLayout::kDiarDir;
    p.ready = p.name;
    p.size = f.size;
    p.sha256 = std::string(f.sha256);
    out.push_back(std::move(p));
  }
  return out;
}

// Replaces only the address and digest of the runtime when the sources carry their own, so its
// name, folder and archive kind stay those of the platform.
Packages AssemblePackages(Package ort, const Bases& bases) {
  const PublicSources& src = ActiveSources();
  Packages t;
  t.ort = std::move(ort);
  if (src.ort_replaced) {
    t.ort.url = src.ort_url;
    t.ort.sha256 = src.ort_sha256;
  }
  // Built even when the base is empty; its url is then empty too, and the filled speech list below
  // is what takes precedence.
  t.gigaam = GigaAmPackage(bases.model);
  if (bases.model.empty()) {
    t.speech = FromSources(src.speech, DataLayout::kSpeechDir);
    t.speech_record = SourcesText(src.speech);
  }
  // Unlike the speech model, both forms share the one list, so only the record tells them apart:
  // it stays empty for a mirror.
  if (bases.diar.empty()) {
    t.diar = FromSources(src.diar, DataLayout::kDiarDir);
    t.diar_record = SourcesText(src.diar);
  } else {
    t.diar = DiarPackages(bases.diar);
  }
  t.hub = src.hub;
  return t;
}

Packages PackagesFor(const core::Config& cfg, bool older_windows) {
  return NativePackages({.ort = cfg.ort_base, .model = cfg.model_base, .diar = cfg.diar_base},
                        older_windows);
}

int64_t DiarBytes(const Packages& table) {
  int64_t sum = 0;
  for (const Package& p : table.diar) sum += p.size;
  return sum;
}

// An empty speech list means the mirror's archive, so the result is its approximate 213000000.
// With the built-in public files it is the exact sum, 226673815.
int64_t SpeechBytes(const Packages& table) {
  if (table.speech.empty()) return table.gigaam.size;
  int64_t sum = 0;
  for (const Package& p : table.speech) sum += p.size;
  return sum;
}

}  // namespace setup
