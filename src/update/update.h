// Self-update: the site's signed manifest, a verified download of the newer
// executable, and the swap that puts it in place of the running one.
//
// The site's download folder holds version.json and version.json.sig, an
// ECDSA P-256 signature (r then s, 64 bytes) over the manifest's exact bytes
// by the release key; a manifest is decoded only when that holds. The
// executable is fetched beside the running one as P.new (through P.new.part),
// checked against the manifest's size and digest, given P's mode and flushed,
// then swapped in: P moves to the first free P.old, P.old-1, ..., P.new to
// P. A failed swap puts P back.
//
// Thread rule: every call runs on the caller's background thread; the only
// shared datum is the caller's cancellation flag.
//
//   update::Site site = update::SiteFor(cfg.site_base, update::ReleaseKey());
//   update::Manifest m;
//   if (base::Error err = update::Check(http, site, &cancel, &m)) return err;
//   if (auto b = update::Newer(m, host::kBuild, update::kExeName)) ... offer *b ...
#ifndef SLOGAR_UPDATE_UPDATE_H_
#define SLOGAR_UPDATE_UPDATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "setup/download.h"
#include "update/manifest.h"
#include "win/exe_files.h"
#include "win/http.h"

namespace update {

// Where updates come from.
struct Site {
  std::string base;  // the download folder: "<site>/slogar/downloads/"
  std::string page;  // the download page for people: "<site>/slogar/"
  std::string key;   // the public key the manifest is checked against (65 bytes)
};

// The site of the program's web address (the site_base setting; empty when
// none is set).
Site SiteFor(std::string_view site_base, std::string key);

// The manifest read stops here; a longer one is undecodable.
inline constexpr int64_t kMaxManifestBytes = 1 << 20;

inline const base::Error kErrNotConfigured = base::Error::New("обновления не настроены");
inline const base::Error kErrNoSignature = base::Error::New("на сайте нет подписи version.json");
inline const base::Error kErrBadSignature = base::Error::New("подпись version.json не сошлась");
inline const base::Error kErrMismatch =
    base::Error::New("скачанный файл не совпал с контрольной суммой — обновление отменено");
inline const base::Error kErrOversize =
    base::Error::New("скачанный файл больше, чем указано в version.json — обновление отменено");

// Reads the manifest and its signature. kErrNotConfigured without a key or a
// site (nothing is sent); "неверный адрес обновлений: <base>" for a base that
// is neither https nor this computer's plain http.
base::Error Check(win::Http& http, const Site& site, setup::Cancel cancel, Manifest* out);

// Fetches `name` from the site's folder into `dest` (through dest + ".part"),
// which it becomes only with the manifest's size and digest.
base::Error Download(const setup::Net& net, const Site& site, const std::string& name,
                     const File& file, const std::string& dest, setup::Cancel cancel,
                     const setup::Progress& progress);

// Puts `fresh` in place of `exe`; `exe` moves to the first free exe.old,
// exe.old-1, exe.old-2, ... A failure leaves `exe` as it was.
base::Error Swap(win::ExeFiles& files, const std::string& exe, const std::string& fresh);

// Deletes what earlier updates left beside `exe`: every exe.old* that can be
// deleted (a running one cannot on Windows) and exe.new.part.
void Cleanup(win::ExeFiles& files, const std::string& exe);

struct Installer {
  setup::Net net;
  win::ExeFiles* files = nullptr;
  Site site;
  int64_t current_build = 0;
  setup::Cancel cancel = nullptr;
  setup::Progress progress;
};

// Installs a newer build over `exe`: the one a fresh check offers (the site
// may have moved on since `offered`), else `offered`. `installed` gets the
// build that was put in place.
base::Error InstallUpdate(const Installer& in, const std::string& exe, const Build& offered,
                          Build* installed);

}  // namespace update

#endif  // SLOGAR_UPDATE_UPDATE_H_
