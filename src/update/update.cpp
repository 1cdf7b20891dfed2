#include "update/update.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "base/path.h"
#include "update/release_key.h"
#include "win/crypto.h"

namespace update {
namespace {

// Keeps an answer's body up to a limit; the transfer stops past it.
class CappedSink : public win::HttpSink {
 public:
  explicit CappedSink(int64_t limit) : limit_(limit) {}
  bool OnHead(const win::HttpHead& head) override {
    status_ = head.status;
    return head.status == 200;
  }
  bool OnData(std::string_view chunk) override {
    if (static_cast<int64_t>(body_.size() + chunk.size()) > limit_) {
      too_long_ = true;
      return false;
    }
    body_.append(chunk);
    return true;
  }
  int status() const { return status_; }
  bool too_long() const { return too_long_; }
  const std::string& body() const { return body_; }

 private:
  const int64_t limit_;
  int status_ = 0;
  bool too_long_ = false;
  std::string body_;
};

std::string StatusText(int status) { return "сайт ответил " + std::to_string(status); }

// One GET of a small file from the site. `*sink` holds the answer; the error
// is the transport's or the status's, and nothing for a body past the cap.
base::Error Get(win::Http& http, const std::string& url, setup::Cancel cancel, CappedSink* sink) {
  win::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(15);
  req.redirects = win::Redirects::kHttpsOnly;
  req.cancel = cancel;
  win::NetError err = http.Send(req, *sink);
  if (err.kind == win::NetClass::kCancelled) return base::kErrCancelled;
  if (sink->status() != 0 && sink->status() != 200)
    return base::Error::New(StatusText(sink->status()));
  if (!err.ok() && !(err.kind == win::NetClass::kStopped && sink->too_long())) {
    return win::Friendly(err);
  }
  return {};
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Site SiteFor(std::string_view site_base, std::string key) {
  Site site;
  site.key = std::move(key);
  if (site_base.empty()) return site;
  std::string root(site_base);
  while (!root.empty() && root.back() == '/') root.pop_back();
  site.page = root + "/slogar/";
  site.base = root + "/slogar/downloads/";
  return site;
}

base::Error Check(win::Http& http, const Site& site, setup::Cancel cancel, Manifest* out) {
  if (site.base.empty() || NoKey(site.key)) return kErrNotConfigured;
  if (setup::CheckAddress(site.base)) {
    return base::Error::New("неверный адрес обновлений: " + site.base);
  }
  CappedSink manifest(kMaxManifestBytes);
  if (base::Error err = Get(http, site.base + "version.json", cancel, &manifest)) return err;
  if (manifest.too_long()) return kErrBadManifest;

  // The signature comes before anything in the manifest is believed.
  CappedSink sig(1024);
  if (base::Error err = Get(http, site.base + "version.json.sig", cancel, &sig)) {
    return sig.status() == 404 ? kErrNoSignature : err;
  }
  if (sig.too_long() || !win::VerifyP256(site.key, manifest.body(), sig.body())) {
    return kErrBadSignature;
  }
  return DecodeManifest(manifest.body(), out);
}

base::Error Download(const setup::Net& net, const Site& site, const std::string& name,
                     const File& file, const std::string& dest, setup::Cancel cancel,
                     const setup::Progress& progress) {
  setup::Expect expect;
  expect.sha256 = Lower(file.sha256);
  expect.size = file.size;
  expect.mismatch = kErrMismatch;
  expect.oversize = kErrOversize;
  base::Error err = setup::Download(net, site.base + name, dest, cancel, progress, expect);
  if (err.Is(setup::kErrNotFound)) return base::Error::New(StatusText(404));
  return err;
}

base::Error Swap(win::ExeFiles& files, const std::string& exe, const std::string& fresh) {
  // A kept copy may still run (the supervisor of an earlier update on
  // Windows): the next free name is taken instead of deleting it.
  std::string old = exe + ".old";
  for (int i = 1; files.Exists(old); ++i) old = exe + ".old-" + std::to_string(i);
  if (base::Error err = files.Move(exe, old)) return err;
  if (base::Error err = files.Move(fresh, exe)) {
    files.Move(old, exe).IgnoreError();
    return err;
  }
  return {};
}

void Cleanup(win::ExeFiles& files, const std::string& exe) {
  for (const std::string& old : files.OldCopies(exe)) files.Remove(old).IgnoreError();
  files.Remove(exe + ".new.part").IgnoreError();
}

base::Error InstallUpdate(const Installer& in, const std::string& exe, const Build& offered,
                          Build* installed) {
  const std::string dir = base::PathToUtf8(base::PathFromUtf8(exe).parent_path());
  if (in.files->WriteTest(dir)) {
    return base::Error::New("в папку программы нельзя писать — скачайте новую сборку с сайта " +
                            in.site.page + " и замените файл вручную");
  }
  // The build on offer may be gone or replaced by now: the site's current
  // one is installed whole, never its digest with the offer's version.
  Build build = offered;
  Manifest now;
  if (Check(*in.net.http, in.site, in.cancel, &now).ok()) {
    if (auto fresh = Newer(now, in.current_build, kExeName)) build = std::move(*fresh);
  }
  auto file = build.files.find(kExeName);
  if (file == build.files.end())
    return base::Error::New("в сборке нет файла " + std::string(kExeName));
  const std::string fresh = exe + ".new";
  if (base::Error err =
          Download(in.net, in.site, kExeName, file->second, fresh, in.cancel, in.progress)) {
    return err;
  }
  base::Error err = in.files->Prepare(fresh, exe);
  if (!err) err = Swap(*in.files, exe, fresh);
  if (err) {
    in.files->Remove(fresh).IgnoreError();
    return err;
  }
  in.files->SyncFolder(dir).IgnoreError();
  *installed = std::move(build);
  return {};
}

}  // namespace update
