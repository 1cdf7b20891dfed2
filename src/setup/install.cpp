#include "setup/install.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "core/config_layout.h"
#include "setup/archive.h"
#include "setup/sha256.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

std::string PathIn(const std::string& data, const std::string& a, const std::string& b = {}) {
  fs::path p = base::PathFromUtf8(data) / base::PathFromUtf8(a);
  if (!b.empty()) p /= base::PathFromUtf8(b);
  return base::PathToUtf8(p);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(base::PathFromUtf8(path), ec);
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

// Downloads an archive package into its temporary name, unpacks it and
// deletes the archive whether or not unpacking succeeded.
base::Error DownloadArchive(const Net& net, const Package& p, const std::string& data,
                            Cancel cancel, const Progress& progress) {
  if (base::Error err = CheckDownloadable(p)) return err;
  const std::string archive = PathIn(data, p.temp);
  if (base::Error err = Download(net, p.url, archive, cancel, progress, p.sha256)) return err;
  base::Error err = Unpack(p, archive, data);
  Remove(archive);
  return err;
}

std::vector<std::string> MissingDiar(const Packages& table, const std::string& data) {
  std::vector<std::string> missing;
  for (const Package& p : table.diar) {
    if (!Exists(PathIn(data, p.folder, p.name))) missing.push_back(p.name);
  }
  return missing;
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
  for (const Package& p : table.diar) all.push_back(&p);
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
  if (base::Error err = Sha256File(path, &hex)) {
    return base::Error::New("не удалось прочитать «" + name + "»: " + err.text());
  }
  const Package* package = nullptr;
  if (base::Error err = Recognise(table, path, hex, *size, &package)) return err;
  if (package->kind == ArchiveKind::kPlain) return CopyIn(*package, path, data);
  return Unpack(*package, path, data);
}

}  // namespace

base::Error InstallOrt(const Net& net, const Packages& table, const std::string& data,
                       Cancel cancel, const Progress& progress) {
  return DownloadArchive(net, table.ort, data, cancel, progress);
}

base::Error InstallGigaAm(const Net& net, const Packages& table, const std::string& data,
                          Cancel cancel, const Progress& progress) {
  const int64_t expected = table.gigaam.size;
  Progress shown = [&](int64_t done, int64_t total, double speed) {
    if (progress) progress(done, total > 0 ? total : expected, speed);
  };
  return DownloadArchive(net, table.gigaam, data, cancel, shown);
}

base::Error InstallDiar(const Net& net, const Packages& table, const std::string& data,
                        Cancel cancel, const Progress& progress) {
  if (base::Error err = win::MakeDirs(core::DataLayout(data).DiarDir(), 0755)) return err;
  int64_t grand = 0;
  for (const Package& p : table.diar) grand += p.size;
  int64_t before = 0;
  for (const Package& p : table.diar) {
    const std::string target = PathIn(data, p.folder, p.name);
    if (!Exists(target)) {
      if (base::Error err = CheckDownloadable(p)) return err;
      Progress shown = [&](int64_t done, int64_t, double speed) {
        if (progress) progress(before + done, grand, speed);
      };
      if (base::Error err = Download(net, p.url, target, cancel, shown, p.sha256)) return err;
    }
    before += p.size;
  }
  std::vector<std::string> missing = MissingDiar(table, data);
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
    if (Cancelled(cancel)) return kErrCancelled;
    int64_t size = 0;
    base::Error err = InstallOneFile(table, data, path, &size);
    if (err && first.ok()) first = err;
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
  if (!core::DataLayout(data).SpeechReady()) out.push_back({table.gigaam.name, table.gigaam.url});
  for (const Package& p : table.diar) {
    if (!Exists(PathIn(data, p.folder, p.name))) out.push_back({p.name, p.url});
  }
  return out;
}

}  // namespace setup
