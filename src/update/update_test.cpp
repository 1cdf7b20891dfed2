#include "update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/clock_fake.h"
#include "base/path.h"
#include "win/crypto.h"
#include "win/crypto_fake.h"
#include "win/http_testserver.h"
#include "win/scratch_fake.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;

std::string Read(const std::string& path) {
  std::ifstream in(base::PathFromUtf8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(base::PathFromUtf8(path), std::ios::binary) << bytes;
}

std::string Digest(const std::string& bytes) {
  win::Sha256 hash;
  EXPECT_FALSE(hash.Start());
  hash.Update(bytes);
  return win::HexDigest(hash.Finish());
}

// This system's slot of a manifest offering `bytes` as build `build`.
std::string ManifestOf(int64_t build, const std::string& bytes,
                       const std::string& version = "1.3.7", int64_t size = -1) {
#ifdef _WIN32
  const char* slot = "windows";
#else
  const char* slot = "linux";
#endif
  return std::string("{\"") + slot + "\": {\"version\": \"" + version +
         "\", \"build\": " + std::to_string(build) + ", \"notes\": [\"<b>новое</b>\"], " +
         "\"files\": {\"" + kExeName + "\": {\"sha256\": \"" + Digest(bytes) +
         "\", \"size\": " + std::to_string(size < 0 ? static_cast<int64_t>(bytes.size()) : size) +
         "}}}}";
}

// The real file steps, with the failures a test asks for.
class StubbornFiles : public win::ExeFiles {
 public:
  base::Error Move(const std::string& from, const std::string& to) override {
    if (from == fail_move_from) return base::Error::New("занято");
    return real_->Move(from, to);
  }
  base::Error Remove(const std::string& path) override {
    if (held.count(path)) return base::Error::New("файл занят");
    return real_->Remove(path);
  }
  bool Exists(const std::string& path) override { return real_->Exists(path); }
  base::Error WriteTest(const std::string& dir) override {
    if (read_only) return base::Error::New("нет доступа");
    return real_->WriteTest(dir);
  }
  base::Error Prepare(const std::string& file, const std::string& like) override {
    return real_->Prepare(file, like);
  }
  base::Error SyncFolder(const std::string& dir) override { return real_->SyncFolder(dir); }
  std::vector<std::string> OldCopies(const std::string& exe) override {
    return real_->OldCopies(exe);
  }

  std::set<std::string> held;  // deleting these fails, as a running .exe on Windows
  std::string fail_move_from;
  bool read_only = false;

 private:
  std::unique_ptr<win::ExeFiles> real_ = win::NewExeFiles();
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    clock_.set_auto_advance(true);
    server_ = win::TestServer::Start([this](const TestRequest& r) { return Answer(r); }, false);
    site_ = SiteFor(server_->Url(""), win::TestPublicKey());
    exe_ = dir_.Join("slogar");
    Write(exe_, "старая сборка");
  }
  void TearDown() override { server_->Stop(); }

  virtual TestReply Answer(const TestRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    if (r.target == "/slogar/downloads/version.json" && manifest_reply_) return *manifest_reply_;
    return files_.Answer(r);
  }

  // Publishes a manifest and its signature (or `sig` instead).
  void Publish(const std::string& manifest, std::optional<std::string> sig = std::nullopt) {
    files_.Put("/slogar/downloads/version.json", manifest);
    files_.Put("/slogar/downloads/version.json.sig", sig ? *sig : win::TestSign(manifest));
  }
  void PublishExe(const std::string& bytes) {
    files_.Put(std::string("/slogar/downloads/") + kExeName, bytes);
  }
  int RequestsFor(const std::string& name) {
    int n = 0;
    for (const TestRequest& r : server_->Requests()) n += r.target == "/slogar/downloads/" + name;
    return n;
  }

  base::Error CheckNow(Manifest* m) { return Check(*http_, site_, nullptr, m); }
  Installer MakeInstaller() {
    Installer in;
    in.net = {http_.get(), &clock_, &clock_, std::chrono::seconds(5)};
    in.files = &files_steps_;
    in.site = site_;
    in.current_build = 61;
    return in;
  }

  win::ScratchDir dir_{"update"};
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_ = win::NewHttp();
  std::mutex mu_;
  std::optional<TestReply> manifest_reply_;
  win::TestFiles files_;
  std::unique_ptr<win::TestServer> server_;
  Site site_;
  std::string exe_;
  StubbornFiles files_steps_;
};

TEST_F(UpdateTest, ASignedManifestIsReadAndOffersItsBuild) {
  Publish(ManifestOf(62, "новая сборка"));
  Manifest m;
  ASSERT_FALSE(CheckNow(&m));
  std::optional<Build> b = Newer(m, 61, kExeName);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->version, "1.3.7");
  EXPECT_EQ(b->notes, std::vector<std::string>{"<b>новое</b>"});
}

TEST_F(UpdateTest, ASignatureThatDoesNotHoldReadsNothing) {
  const std::string manifest = ManifestOf(62, "новая сборка");
  const std::string sig = win::TestSign(manifest);
  std::string flipped = sig;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x40);
  struct Case {
    const char* name;
    std::optional<std::string> sig;
    std::string key;
    base::Error want;
  } cases[] = {
      {"63 bytes", sig.substr(0, 63), win::TestPublicKey(), kErrBadSignature},
      {"65 bytes", sig + "x", win::TestPublicKey(), kErrBadSignature},
      {"a changed byte", flipped, win::TestPublicKey(), kErrBadSignature},
      {"over a kilobyte", std::string(2000, 'x'), win::TestPublicKey(), kErrBadSignature},
      {"another key", sig,
       win::HexBytes("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"),
       kErrBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(manifest, c.sig);
    site_.key = c.key;
    Manifest m;
    EXPECT_EQ(CheckNow(&m).text(), c.want.text());
    EXPECT_FALSE(m.linux || m.windows);
  }
  // No signature at all.
  files_.Put("/slogar/downloads/version.json.sig", "");
  server_->Stop();
  server_ = win::TestServer::Start(
      [this](const TestRequest& r) {
        if (r.target.find(".sig") != std::string::npos) {
          TestReply missing;
          missing.status = 404;
          return missing;
        }
        return files_.Answer(r);
      },
      false);
  site_ = SiteFor(server_->Url(""), win::TestPublicKey());
  Manifest m;
  EXPECT_EQ(CheckNow(&m).text(), kErrNoSignature.text());
}

TEST_F(UpdateTest, WhatTheSiteSendsBesidesAGoodManifest) {
  Manifest m;
  // Nothing published: the site's own answer.
  EXPECT_EQ(CheckNow(&m).text(), "сайт ответил 404");
  // Signed, but not a manifest; or past the size limit (signed or not).
  Publish("{\"linux\": {\"build\": \"62\"}}");
  EXPECT_EQ(CheckNow(&m).text(), kErrBadManifest.text());
  Publish(std::string(kMaxManifestBytes + 1, ' '));
  EXPECT_EQ(CheckNow(&m).text(), kErrBadManifest.text());
  // Unknown keys are a newer site's business.
  Publish("{\"linux\": null, \"windows\": null, \"ios\": {\"build\": 1}}");
  EXPECT_FALSE(CheckNow(&m));
}

TEST_F(UpdateTest, NothingIsSentWithoutAKeyASiteOrASafeAddress) {
  Publish(ManifestOf(62, "x"));
  struct Case {
    const char* name;
    Site site;
    std::string want;
  } cases[] = {
      {"zero key", SiteFor(server_->Url(""), std::string(65, '\0')), "обновления не настроены"},
      {"no site", SiteFor("", win::TestPublicKey()), "обновления не настроены"},
      {"plain http to another computer", SiteFor("http://example.org", win::TestPublicKey()),
       "неверный адрес обновлений: http://example.org/slogar/downloads/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    EXPECT_EQ(Check(*http_, c.site, nullptr, &m).text(), c.want);
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(UpdateTest, DownloadMatchesSizeAndDigestOrLeavesNothing) {
  const std::string bytes(100000, 'n');
  PublishExe(bytes);
  setup::Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(5)};
  const std::string dest = exe_ + ".new";
  auto leftovers = [&] { return fs::exists(dest) || fs::exists(dest + ".part"); };

  File upper{Digest(bytes), static_cast<int64_t>(bytes.size())};
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_FALSE(Download(net, site_, kExeName, upper, dest, nullptr, nullptr));
  EXPECT_EQ(Read(dest), bytes);
  fs::remove(dest);

  File wrong{Digest("другое"), static_cast<int64_t>(bytes.size())};
  EXPECT_EQ(Download(net, site_, kExeName, wrong, dest, nullptr, nullptr).text(),
            kErrMismatch.text());
  EXPECT_FALSE(leftovers());

  // A length above the manifest's size ends at once; so does a body that
  // goes past it without saying its length.
  File smaller{Digest(bytes), 1000};
  EXPECT_EQ(Download(net, site_, kExeName, smaller, dest, nullptr, nullptr).text(),
            kErrOversize.text());
  EXPECT_FALSE(leftovers());
  server_->Stop();
  server_ = win::TestServer::Start(
      [&](const TestRequest&) {
        TestReply endless;
        endless.body = std::string(5000, 'n');
        endless.length = TestReply::Length::kChunked;
        return endless;
      },
      false);
  site_ = SiteFor(server_->Url(""), win::TestPublicKey());
  EXPECT_EQ(Download(net, site_, kExeName, smaller, dest, nullptr, nullptr).text(),
            kErrOversize.text());
  EXPECT_FALSE(leftovers());
}

TEST_F(UpdateTest, SwapKeepsEveryEarlierCopyAndCleanupTakesWhatItCan) {
  // First update: P goes to P.old.
  Write(exe_ + ".new", "1");
  ASSERT_FALSE(Swap(files_steps_, exe_, exe_ + ".new"));
  EXPECT_EQ(Read(exe_), "1");
  EXPECT_EQ(Read(exe_ + ".old"), "старая сборка");
  // P.old still runs (the supervisor on Windows): it cannot go, and the next
  // two updates take the next free names.
  files_steps_.held.insert(exe_ + ".old");
  Cleanup(files_steps_, exe_);
  for (const char* next : {"2", "3"}) {
    Write(exe_ + ".new", next);
    ASSERT_FALSE(Swap(files_steps_, exe_, exe_ + ".new"));
    EXPECT_EQ(Read(exe_), next);
  }
  EXPECT_EQ(Read(exe_ + ".old-1"), "1");
  EXPECT_EQ(Read(exe_ + ".old-2"), "2");
  Write(exe_ + ".new.part", "половина");
  Cleanup(files_steps_, exe_);
  EXPECT_TRUE(fs::exists(exe_ + ".old"));
  EXPECT_FALSE(fs::exists(exe_ + ".old-1") || fs::exists(exe_ + ".old-2") ||
               fs::exists(exe_ + ".new.part"));
  // Once it ends, it goes too.
  files_steps_.held.clear();
  Cleanup(files_steps_, exe_);
  EXPECT_FALSE(fs::exists(exe_ + ".old"));
  EXPECT_EQ(Read(exe_), "3");
}

TEST_F(UpdateTest, AFailedSwapPutsTheProgramBack) {
  // The new file is missing.
  EXPECT_TRUE(Swap(files_steps_, exe_, exe_ + ".new"));
  EXPECT_EQ(Read(exe_), "старая сборка");
  EXPECT_FALSE(fs::exists(exe_ + ".old"));
  // The new file cannot take P's name.
  Write(exe_ + ".new", "новая");
  files_steps_.fail_move_from = exe_ + ".new";
  EXPECT_TRUE(Swap(files_steps_, exe_, exe_ + ".new"));
  files_steps_.fail_move_from.clear();
  EXPECT_EQ(Read(exe_), "старая сборка");
}

TEST_F(UpdateTest, InstallPutsTheSitesCurrentBuildInPlace) {
  const std::string v62 = "сборка 62", v63 = std::string(300000, '3');
#ifndef _WIN32
  fs::permissions(base::PathFromUtf8(exe_), fs::perms(0751));
#endif
  // Offered 62; by the time of the install the site has 63.
  Manifest offered_m;
  ASSERT_FALSE(DecodeManifest(ManifestOf(62, v62, "1.3.7"), &offered_m));
  const Build offered = *Newer(offered_m, 61, kExeName);
  Publish(ManifestOf(63, v63, "1.3.8"));
  PublishExe(v63);
  Installer in = MakeInstaller();
  int64_t last_done = 0;
  in.progress = [&](int64_t done, int64_t, double) { last_done = done; };
  Build installed;
  ASSERT_FALSE(InstallUpdate(in, exe_, offered, &installed));
  EXPECT_EQ(installed.build, 63);
  EXPECT_EQ(installed.version, "1.3.8");
  EXPECT_EQ(Read(exe_), v63);
  EXPECT_EQ(last_done, static_cast<int64_t>(v63.size()));
  EXPECT_EQ(Read(exe_ + ".old"), "старая сборка");
  EXPECT_FALSE(fs::exists(exe_ + ".new") || fs::exists(exe_ + ".new.part"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(base::PathFromUtf8(exe_)).permissions() & fs::perms::all, fs::perms(0751));
#endif
}

TEST_F(UpdateTest, InstallFailuresLeaveTheProgramAsItWas) {
  Manifest m;
  ASSERT_FALSE(DecodeManifest(ManifestOf(62, "сборка 62"), &m));
  const Build offered = *Newer(m, 61, kExeName);
  Publish(ManifestOf(62, "сборка 62"));
  Installer in = MakeInstaller();
  Build installed;

  files_steps_.read_only = true;
  EXPECT_EQ(InstallUpdate(in, exe_, offered, &installed).text(),
            "в папку программы нельзя писать — скачайте новую сборку с сайта " + site_.page +
                " и замените файл вручную");
  EXPECT_EQ(RequestsFor(kExeName), 0);
  files_steps_.read_only = false;

  PublishExe("сборка 99");
  EXPECT_EQ(InstallUpdate(in, exe_, offered, &installed).text(), kErrMismatch.text());

  PublishExe("сборка 62");
  files_steps_.fail_move_from = exe_ + ".new";
  EXPECT_TRUE(InstallUpdate(in, exe_, offered, &installed));
  files_steps_.fail_move_from.clear();
  EXPECT_EQ(Read(exe_), "старая сборка");
  EXPECT_FALSE(fs::exists(exe_ + ".new") || fs::exists(exe_ + ".new.part"));
}

}  // namespace
}  // namespace update
