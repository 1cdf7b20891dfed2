/*
 * Installs the pinned llama.cpp build by preparing it in a side folder and renaming it into place.
 * InstallEngine fetches the release listing, picks among the pinned assets, downloads and unpacks
 * them into "bin.new", checks that the server is there and only then swaps folders. The running
 * engine is thus left alone until a complete replacement exists. Failures before the swap leave
 * "bin" untouched, and a failed swap tries to put the old folder back.
 */
#include "localllm/install.h"

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "base/path.h"
#include "localllm/fetch.h"
#include "localllm/models.h"
#include "setup/archive.h"
#include "win/files.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewBinDir = "bin.new";
constexpr std::string_view kOldBinDir = "bin.old";
constexpr int64_t kListingLimit = 8 << 20;

base::Error NoListing(const std::string& why) {
  return base::Error::New("GitHub не отдал список выпусков: " + why);
}

const base::Error& kErrBadListing() {
  static const base::Error err = base::Error::New("GitHub вернул непонятный список выпусков");
  return err;
}

void RemoveAll(const std::string& path) {
  // The error is dropped: a path that does not exist is the usual case and needs no report.
  std::error_code ec;
  fs::remove_all(base::PathFromUtf8(path), ec);
}

// The release object of a listing; assets without a name or an address are
// dropped. False for anything else.
bool ReadRelease(std::string_view body, Release* out) {
  std::optional<base::Json> doc = base::Parse(body);
  if (!doc || !doc->is_object()) return false;
  auto tag = doc->find("tag_name");
  auto assets = doc->find("assets");
  if (tag == doc->end() || !tag->is_string() || assets == doc->end() || !assets->is_array())
    return false;
  out->tag = tag->get<std::string>();
  for (const base::Json& a : *assets) {
    // A malformed asset is skipped instead of failing the listing, so one odd entry does not block
    // the others.
    if (!a.is_object()) continue;
    auto name = a.find("name");
    auto url = a.find("browser_download_url");
    if (name == a.end() || !name->is_string() || url == a.end() || !url->is_string()) continue;
    out->assets.push_back({name->get<std::string>(), url->get<std::string>()});
  }
  return true;
}

base::Error GetRelease(const EngineDeps& deps, const EngineSource& source, Release* out) {
  win::HttpRequest req;
  req.url = source.api + "/repos/ggml-org/llama.cpp/releases/tags/" + source.release;
  req.headers = {{"User-Agent", "slogar-windows"}, {"Accept", "application/vnd.github+json"}};
  req.timeout = std::chrono::seconds(30);
  Fetched got;
  // A base::Error is true when it holds a failure, so this branch is the transport error; an HTTP
  // error status comes through as success and is tested next.
  if (base::Error err = Fetch(*deps.net.http, req, kListingLimit, &got))
    return NoListing(err.text());
  if (got.status != 200) return NoListing("ответил " + std::to_string(got.status));
  // A listing cut at the limit is refused before parsing, and the tag must be the one asked for,
  // so an answer about another release goes no further.
  if (got.over || !ReadRelease(got.body, out) || out->tag != source.release)
    return kErrBadListing();
  return {};
}

base::Error NoPin(std::string_view name) {
  return base::Error::New("для «" + std::string(name) +
                          "» нет контрольной суммы — установка невозможна");
}

// Downloads `asset` with its pin and unpacks it into `into` (from the
// server's folder when `anchored`, else whole); the archive is deleted.
base::Error FetchInto(const EngineDeps& deps, const AssetRules& rules, const Asset& asset,
                      const std::string& sha256, const std::string& into, bool anchored,
                      setup::Cancel cancel, const setup::Progress& progress) {
  // The build and the CUDA runtime use this same name one after the other, which is why the
  // archive is removed below before the next download.
  const std::string archive = InFolder(deps.dir, rules.download);
  base::Error err = setup::Download(deps.net, asset.url, archive, cancel, progress, sha256);
  if (!err) {
    const std::string anchor = anchored ? std::string(rules.server) : std::string();
    err = rules.zip ? setup::ExtractZip(archive, into, anchor)
                    : setup::ExtractTarGz(archive, into, anchor);
  }
  std::error_code ec;
  // Runs after a failed download or unpacking too. Its own error is ignored so that `err` keeps
  // the real cause.
  fs::remove(base::PathFromUtf8(archive), ec);
  return err;
}

// Puts `fresh` in the place of `bin`; the old folder comes back on failure.
base::Error Swap(const std::string& fresh, const std::string& bin, const std::string& old) {
  const fs::path f = base::PathFromUtf8(fresh), b = base::PathFromUtf8(bin),
                 o = base::PathFromUtf8(old);
  std::error_code ec;
  // An "old" folder left by an interrupted run would make the rename below fail, since a directory
  // cannot be renamed onto one that has files in it.
  fs::remove_all(o, ec);
  const bool had = fs::exists(b, ec);
  if (had) {
    fs::rename(b, o, ec);
    // Nothing has moved yet, so "bin" is still the working engine.
    if (ec) return win::OsError(ec, bin);
  }
  fs::rename(f, b, ec);
  if (ec) {
    base::Error err = win::OsError(ec, bin);
    std::error_code back;
    // Undoes the first rename. Its result goes to a separate code, and the caller gets the error
    // that stopped the swap. On a first install there is nothing to bring back.
    if (had) fs::rename(o, b, back);
    return err;
  }
  // The new engine is already in place, so a failure to delete the old one does not fail the
  // install; the next swap tries again.
  fs::remove_all(o, ec);
  return {};
}

}  // namespace

std::string ServerPath(const std::string& dir, const AssetRules& rules) {
  return InFolder(InFolder(dir, kBinDir), rules.server);
}

bool EngineInstalled(const std::string& dir) {
  std::error_code ec;
  // Checks only that the file is present; an error while looking counts as not installed.
  return fs::is_regular_file(base::PathFromUtf8(ServerPath(dir)), ec);
}

base::Error UnknownBackend(std::string_view word) {
  return base::Error::New("неизвестная сборка движка: " + std::string(word));
}

base::Error InstallEngine(const EngineDeps& deps, core::Backend backend, setup::Cancel cancel,
                          const setup::Progress& progress) {
  const EngineSource& source = deps.source != nullptr ? *deps.source : ActiveEngineSource();
  const AssetRules& rules = deps.rules != nullptr ? *deps.rules : NativeRules();
  auto log = [&](const std::string& line) {
    if (deps.log) deps.log(line);
  };
  const std::string word(core::Word(backend));
  log("Скачиваю llama.cpp (" + word + ")…");

  Release release;
  if (base::Error err = GetRelease(deps, source, &release)) return err;
  std::vector<Asset> pinned;
  for (const Asset& a : release.assets) {
    if (source.pins.count(a.name) != 0) pinned.push_back(a);
  }
  // Two picks tell "no such build" from "build without a digest". `pick` indexes `pinned` and
  // `any` indexes `release.assets`; the two numberings differ as soon as one asset is unpinned.
  const AssetPick pick = PickAsset(pinned, backend, rules);
  const AssetPick any = PickAsset(release.assets, backend, rules);
  if (pick.main < 0) {
    if (any.main >= 0) return NoPin(release.assets[any.main].name);
    return base::Error::New("в выпуске " + release.tag + " нет сборки под " +
                            std::string(rules.system) + " (" + word + "); попробуйте «процессор»");
  }
  // Refused here, before any download, because a CUDA build without the runtime its release offers
  // would be incomplete. When the release lists no runtime at all, the install goes on without
  // one.
  if (pick.cudart < 0 && any.cudart >= 0) return NoPin(release.assets[any.cudart].name);
  const Asset& build = pinned[pick.main];
  log("   " + release.tag + " → " + build.name);

  const std::string fresh = InFolder(deps.dir, kNewBinDir);
  // Files of an interrupted install would otherwise mix with the new build and be swapped in along
  // with it.
  RemoveAll(fresh);
  base::Error err =
      FetchInto(deps, rules, build, source.pins.at(build.name), fresh, true, cancel, progress);
  if (!err && pick.cudart >= 0) {
    const Asset& runtime = pinned[pick.cudart];
    log("   библиотеки CUDA: " + runtime.name);
    err = FetchInto(deps, rules, runtime, source.pins.at(runtime.name), fresh, false, cancel,
                    progress);
  }
  std::error_code ec;
  // Tested before the running engine is stopped, so a useless archive costs no interruption.
  if (!err && !fs::is_regular_file(base::PathFromUtf8(InFolder(fresh, rules.server)), ec))
    err = base::Error::New("в архиве " + build.name + " не оказалось llama-server");
  if (!err) {
    auto swap = [&] {
      // The result comes back through the captured `err`, so `while_stopped` has to run the swap
      // before it returns.
      err = Swap(fresh, InFolder(deps.dir, kBinDir), InFolder(deps.dir, kOldBinDir));
    };
    if (deps.while_stopped) {
      deps.while_stopped(swap);
    } else {
      swap();
    }
  }
  // After a successful swap the folder has been renamed away and this does nothing; after a
  // failure it clears the partial build.
  RemoveAll(fresh);
  if (err) return err;
  log("   ✓ llama.cpp " + release.tag);
  return {};
}

}  // namespace localllm
