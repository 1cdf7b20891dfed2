#include "setup/install.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "core/config_layout.h"
#include "setup/archive.h"
#include "setup/sources.h"
#include "setup/speaker_split.h"
#include "win/crypto.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// Joins through fs::path, so a and b must be relative: an absolute part would replace what stands
// before it.
std::string PathIn(const std::string& data, const std::string& a, const std::string& b = {}) {
  fs::path p = base::PathFromUtf8(data) / base::PathFromUtf8(a);
  if (!b.empty()) p /= base::PathFromUtf8(b);
  return base::PathToUtf8(p);
}

// A directory counts as absent, and so does a path whose type can't be read; a symlink to a
// regular file counts as present.
bool Exists(const std::string& path, bool non_empty = false) {
  std::error_code ec;
  fs::path p = base::PathFromUtf8(path);
  if (!fs::is_regular_file(p, ec)) return false;
  return !non_empty || fs::file_size(p, ec) > 0;
}

void Remove(const std::string& path) {
  std::error_code ec;
  fs::remove(base::PathFromUtf8(path), ec);
}

std::string FileName(const std::string& path) {
  return base::PathToUtf8(base::PathFromUtf8(path).filename());
}

base::Error NoDigest(const Package& p) {
  return base::Error::New("для «" + p.name + "» нет контрольной суммы — установка невозможна");
}

// Checks that a package may be downloaded at all.
base::Error CheckDownloadable(const Package& p) {
  // The digest comes first: a code package with neither digest nor address reports the missing
  // digest, not kErrNoBase.
  if (p.code && p.sha256.empty()) return NoDigest(p);
  if (p.url.empty()) return kErrNoBase;
  return {};
}

// Unpacks a checked archive of `p` into its folder.
base::Error Unpack(const Package& p, const std::string& archive, const std::string& data) {
  const std::string dest = PathIn(data, p.folder);
  base::Error err;
  if (p.kind == ArchiveKind::kZip) {
    err = ExtractZip(archive, dest, p.anchor);
  } else {
    err = ExtractTarGz(archive, dest, p.wanted.empty() ? nullptr : &p.wanted);
  }
  if (err) return err;
  if (!p.ready.empty() && !Exists(PathIn(dest, p.ready))) {
    return base::Error::New("в архиве onnxruntime не оказалось " + p.ready);
  }
  return {};
}

// Whether a complete archive under the package's temporary name (left by a
// run that ended while unpacking it) can be unpacked instead of a new
// download: only a finished download gets that name, and a known digest
// must still match. One that does not is removed.
bool ReusableArchive(const Package& p, const std::string& archive) {
  if (!Exists(archive, true)) return false;
  if (p.sha256.empty()) return true;
  std::string hex;
  if (win::Sha256File(archive, &hex).ok() && hex == p.sha256) return true;
  Remove(archive);
  return false;
}

// Downloads an archive package into its temporary name (or takes the one a
// killed run left there), unpacks it and deletes the archive whether or not
// unpacking succeeded; until then it stays for the next attempt.
base::Error DownloadArchive(const Net& net, const Package& p, const std::string& data,
                            Cancel cancel, const Progress& progress) {
  if (base::Error err = CheckDownloadable(p)) return err;
  const std::string archive = PathIn(data, p.temp);
  if (!ReusableArchive(p, archive)) {
    if (base::Error err = Download(net, p.url, archive, cancel, progress, p.sha256)) return err;
  }
  base::Error err = Unpack(p, archive, data);
  Remove(archive);
  return err;
}

// The readiness of the speech model after an install: an archive whose
// entries were skipped (unsafe names, links) leaves files missing or empty.
base::Error CheckGigaAm(const std::string& data) {
  const std::vector<std::string> missing =
      core::MissingFiles(core::DataLayout(data).SpeechDir(), core::kSpeechFiles, true);
  if (missing.empty()) return {};
  std::string list;
  for (const std::string& m : missing) list += (list.empty() ? "" : " ") + m;
  return base::Error::New("нет файлов модели распознавания: [" + list + "]");
}

base::Error SetMismatch(const std::string& name) {
  return base::Error::New(name + ": контрольная сумма не совпала — файл не установлен");
}

// A file of `p` in its place with the expected size and digest (what is
// known of them).
bool InPlace(const Package& p, const std::string& path) {
  if (!Exists(path)) return false;
  std::error_code ec;
  const auto size = fs::file_size(base::PathFromUtf8(path), ec);
  if (ec || (p.exact_size && static_cast<int64_t>(size) != p.size)) return false;
  if (p.sha256.empty()) return true;
  std::string hex;
  return win::Sha256File(path, &hex).ok() && hex == p.sha256;
}

// What `p` leaves in its folder: its file, or the split network's two.
std::vector<std::string> Outputs(const Package& p) {
  if (p.split) return {std::string(kSplitTrunk), std::string(kSplitHead)};
  return {p.name};
}

bool OutputsPresent(const Package& p, const std::string& folder) {
  for (const std::string& name : Outputs(p)) {
    std::error_code ec;
    if (fs::file_size(base::PathFromUtf8(PathIn(folder, name)), ec) == 0 || ec) return false;
  }
  return true;
}

// Splits the downloaded speaker network into its trunk and head, through
// part files, and deletes the full network whatever the outcome.
base::Error SplitInPlace(const std::string& folder, const std::string& full) {
  const std::string trunk = PathIn(folder, std::string(kSplitTrunk));
  const std::string head = PathIn(folder, std::string(kSplitHead));
  base::Error err = SplitSpeakerModel(full, trunk + ".part", head + ".part");
  std::error_code ec;
  if (!err) fs::rename(base::PathFromUtf8(trunk + ".part"), base::PathFromUtf8(trunk), ec);
  if (!err && !ec) fs::rename(base::PathFromUtf8(head + ".part"), base::PathFromUtf8(head), ec);
  if (!err && ec) err = win::OsError(ec, std::string(kSplitTrunk));
  if (err) {
    Remove(trunk + ".part");
    Remove(head + ".part");
    Remove(trunk);
  }
  Remove(full);
  return err;
}

// Installs a set of plain files into `folder`, with one progress over the
// whole set. Files in place are kept. A gated file without access (no
// token, a bad one, or one the hub refuses) does not stop the others; its
// error is returned at the end. Other errors end the set at once.
base::Error InstallSet(const Net& net, const Packages& table, const std::vector<Package>& set,
                       const std::string& folder, const std::string& record,
                       const std::string& token, Cancel cancel, const Progress& progress) {
  if (base::Error err = win::MakeDirs(folder, 0755)) return err;
  int64_t grand = 0;
  for (const Package& p : set) grand += p.size;
  int64_t before = 0;
  base::Error no_access;
  for (const Package& p : set) {
    const int64_t size = p.size;
    const std::string target = PathIn(folder, p.name);
    if (p.split ? OutputsPresent(p, folder) : InPlace(p, target)) {
      before += size;
      continue;
    }
    if (base::Error err = CheckDownloadable(p)) return err;
    Expect expect{
        .sha256 = p.sha256, .size = p.exact_size ? p.size : 0, .mismatch = SetMismatch(p.name)};
    if (p.gated) {
      expect.token = token;
      expect.token_origin = table.hub;
      expect.refused = kErrHubAccess;
    }
    base::Error err;
    if (p.gated && token.empty()) {
      err = kErrHubAccess;
    } else {
      Remove(target);  // a wrong file is never taken for an installed one
      Progress shown = [&](int64_t done, int64_t, double speed) {
        if (progress) progress(before + done, grand, speed);
      };
      err = Download(net, p.url, target, cancel, shown, expect);
    }
    if (err.Is(kErrHubAccess) || err.Is(kErrBadToken)) {
      no_access = err;
      before += size;
      continue;
    }
    if (err) return err;
    if (p.split) {
      if (base::Error split = SplitInPlace(folder, target)) return split;
    }
    before += size;
  }
  if (no_access) return no_access;
  if (!record.empty()) {
    const std::string path = PathIn(folder, std::string(kSourcesFile));
    if (base::Error err = win::WriteFileAtomic(path, record, 0644)) return err;
  }
  return {};
}

// Copies a plain package file into its folder through a part file.
base::Error CopyIn(const Package& p, const std::string& path, const std::string& data) {
  const std::string folder = PathIn(data, p.folder);
  if (base::Error err = win::MakeDirs(folder, 0755)) return err;
  fs::path target = base::PathFromUtf8(PathIn(folder, p.name));
  fs::path part = target;
  part += ".part";
  std::error_code ec;
  fs::copy_file(base::PathFromUtf8(path), part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    return win::OsError(ec, p.name);
  }
  return {};
}

// Finds the package a local file belongs to.
base::Error Recognise(const Packages& table, const std::string& path, const std::string& hex,
                      int64_t size, const Package** found) {
  std::vector<const Package*> all = {&table.ort, &table.gigaam};
  for (const Package& p : table.speech) all.push_back(&p);
  for (const Package& p : table.diar) {
    if (!p.split) all.push_back(&p);  // the full speaker network is installed by downloading
  }
  for (const Package* p : all) {
    if (!p->sha256.empty() && p->sha256 == hex) {
      *found = p;
      return {};
    }
  }
  const std::string name = FileName(path);
  for (const Package* p : all) {
    if (p->name != name) continue;
    if (!p->sha256.empty()) return MismatchError(name);
    if (p->code) return NoDigest(*p);
    if (p->kind == ArchiveKind::kPlain && p->size > 0 && p->size != size) break;
    *found = p;
    return {};
  }
  return base::Error::New("«" + name + "» — не файл из пакетов программы");
}

base::Error InstallOneFile(const Packages& table, const std::string& data, const std::string& path,
                           int64_t* size) {
  const std::string name = FileName(path);
  std::error_code ec;
  fs::path p = base::PathFromUtf8(path);
  if (!fs::is_regular_file(p, ec)) {
    const std::string reason =
        ec ? win::OsErrorText(ec) : win::ErrnoText(fs::exists(p, ec) ? EISDIR : ENOENT);
    return base::Error::New("не удалось прочитать «" + name + "»: " + reason);
  }
  *size = static_cast<int64_t>(fs::file_size(p, ec));
  std::string hex;
  if (base::Error err = win::Sha256File(path, &hex)) {
    return base::Error::New("не удалось прочитать «" + name + "»: " + err.text());
  }
  const Package* package = nullptr;
  if (base::Error err = Recognise(table, path, hex, *size, &package)) return err;
  if (package->kind == ArchiveKind::kPlain) return CopyIn(*package, path, data);
  if (base::Error err = Unpack(*package, path, data)) return err;
  return package == &table.gigaam ? CheckGigaAm(data) : base::Error();
}

}  // namespace

base::Error InstallOrt(const Net& net, const Packages& table, const std::string& data,
                       Cancel cancel, const Progress& progress) {
  return DownloadArchive(net, table.ort, data, cancel, progress);
}

base::Error InstallGigaAm(const Net& net, const Packages& table, const std::string& data,
                          Cancel cancel, const Progress& progress) {
  if (!table.speech.empty()) {
    return InstallSet(net, table, table.speech, core::DataLayout(data).SpeechDir(),
                      table.speech_record, {}, cancel, progress);
  }
  const int64_t expected = table.gigaam.size;
  Progress shown = [&](int64_t done, int64_t total, double speed) {
    if (progress) progress(done, total > 0 ? total : expected, speed);
  };
  if (base::Error err = DownloadArchive(net, table.gigaam, data, cancel, shown)) return err;
  return CheckGigaAm(data);
}

base::Error InstallDiar(const Net& net, const Packages& table, const std::string& data,
                        Cancel cancel, const Progress& progress, const std::string& hub_token) {
  const core::DataLayout layout(data);
  if (base::Error err = InstallSet(net, table, table.diar, layout.DiarDir(), table.diar_record,
                                   hub_token, cancel, progress)) {
    return err;
  }
  std::vector<std::string> missing = core::MissingFiles(layout.DiarDir(), core::kDiarFiles);
  if (missing.empty()) return {};
  std::string list;
  for (const std::string& m : missing) list += (list.empty() ? "" : " ") + m;
  return base::Error::New("нет файлов модели разметки: [" + list + "]");
}

base::Error InstallFromFiles(const Packages& table, const std::string& data,
                             const std::vector<std::string>& paths, Cancel cancel,
                             const Progress& progress) {
  int64_t total = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    auto size = fs::file_size(base::PathFromUtf8(path), ec);
    if (!ec) total += static_cast<int64_t>(size);
  }
  base::Error first;
  int64_t done = 0;
  for (const std::string& path : paths) {
    // The flag is looked at between files, not within one, and a cancel takes precedence over an
    // error stored earlier.
    if (Cancelled(cancel)) return kErrCancelled;
    int64_t size = 0;
    base::Error err = InstallOneFile(table, data, path, &size);
    if (err && first.ok()) first = err;
    // For a missing path size stays 0, which agrees with total, where a path without a readable
    // size added nothing.
    done += size;
    if (progress) progress(done, total, 0);
  }
  return first;
}

std::vector<Source> Sources(const Packages& table, const std::string& data) {
  std::vector<Source> out;
  if (!Exists(PathIn(data, table.ort.folder, table.ort.ready))) {
    out.push_back({table.ort.name, table.ort.url});
  }
  const core::DataLayout layout(data);
  if (!layout.SpeechReady()) {
    if (table.speech.empty()) out.push_back({table.gigaam.name, table.gigaam.url});
    for (const Package& p : table.speech) {
      if (!OutputsPresent(p, layout.SpeechDir())) out.push_back({p.name, p.url});
    }
  }
  for (const Package& p : table.diar) {
    if (!OutputsPresent(p, layout.DiarDir())) out.push_back({p.name, p.url});
  }
  return out;
}

}  // namespace setup
