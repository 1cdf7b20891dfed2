// A new user's first installation, end to end: a loopback HTTPS server
// serves the real ONNX Runtime library packed like its release archive and
// small generated model packages; the installers fill an empty data folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/clock_fake.h"
#include "base/path.h"
#include "core/config_layout.h"
#include "setup/install.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

// The path comes from SLOGAR_ORT_LIBRARY when that is set and not empty, else from the cache
// folder under HOME. Without HOME the path starts at "/.cache", and SetUp skips the test if no
// library is there.
std::string OrtLibrary() {
  if (auto env = win::GetEnv("SLOGAR_ORT_LIBRARY"); env && !env->empty()) return *env;
  auto home = win::GetEnv("HOME");
  return (home ? *home : std::string()) + "/.cache/slogar/libonnxruntime.so.1.20.1";
}

class FirstInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(OrtLibrary())) GTEST_SKIP() << "no ONNX Runtime library; run scripts/fetch-ort";
    win::ClearProxyEnv();
    // A folder of its own: other runs of this test may share the machine.
    root_ = base::PathFromUtf8(scratch_.path());
    fs::create_directories(root_ / "files");
    clock_.set_auto_advance(true);
    http_ = win::NewHttp({TestServer::CaPem()});
    server_ = TestServer::Start([this](const TestRequest& r) { return Answer(r); }, true);
    // The addresses carry the running server's port, so the server has to start before the table
    // is built.
    table_ = NativePackages({server_->Url("/"), server_->Url("/repo"), server_->Url("/models")});

    // The runtime's release archive, with the library beside its links.
    const std::string dir = "onnxruntime-linux-x64-1.20.1/";
    WriteTestArchive(
        File(table_.ort.name), TestFormat::kTarGz,
        {{dir + "LICENSE", "MIT"},
         {dir + "include/onnxruntime_c_api.h", "/* api */"},
         {dir + "lib/libonnxruntime.so", "", "libonnxruntime.so.1", TestEntry::kSymlink},
         {dir + "lib/libonnxruntime.so.1", "", "libonnxruntime.so.1.20.1", TestEntry::kSymlink},
         {dir + "lib/libonnxruntime.so.1.20.1", ReadAll(OrtLibrary())}});
    // The digest of the archive just packed replaces the table's own; otherwise InstallOrt would
    // refuse the download. It is taken after WriteTestArchive has written the bytes.
    table_.ort.sha256 = FileSha256(File(table_.ort.name));
    std::vector<TestEntry> model;
    for (const core::PackageFile& f : core::kSpeechFiles) {
      model.push_back({"gigaam-v3/" + std::string(f.name), "model " + std::string(f.name)});
    }
    WriteTestArchive(File(table_.gigaam.name), TestFormat::kTarGz, model);
    table_.gigaam.sha256 = FileSha256(File(table_.gigaam.name));
    for (Package& p : table_.diar) {
      // The name at the end gives each package its own bytes and digest, so that InstallFromFiles
      // can tell the renamed copies apart.
      WriteAll(File(p.name), std::string(1000, 'd') + p.name);
      p.sha256 = FileSha256(File(p.name));
    }
    for (const Package* p : All()) Publish(*p, ReadAll(File(p->name)));
  }
  void TearDown() override {
    // server_ is null when SetUp skipped, since TearDown runs even then. The handler reads files_
    // and cuts_, which are declared after server_ and so destroyed before it; the server is
    // stopped while they still exist.
    if (server_) server_->Stop();
  }

  std::vector<const Package*> All() const {
    std::vector<const Package*> all = {&table_.ort, &table_.gigaam};
    for (const Package& p : table_.diar) all.push_back(&p);
    return all;
  }
  void Publish(const Package& p, const std::string& bytes) { files_.Put(p.url, bytes); }
  TestReply Answer(const TestRequest& r) {
    TestReply reply = files_.Answer(r);
    // The generated model packages are far below a million bytes, so the cuts fall on the
    // runtime's archive. A third is taken of this reply's own body, so a cut attempt leaves a rest
    // to fetch.
    if (reply.body.size() > 1000000 && cuts_ > 0) {  // cut the runtime's archive mid-file
      --cuts_;
      reply.cut_after = static_cast<int64_t>(reply.body.size() / 3);
    }
    return reply;
  }
  std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }
  Net MakeNet() { return Net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)}; }

  // Runs the three installers into `data`.
  void InstallAll(const std::string& data) {
    Progress progress = [](int64_t, int64_t, double) {};
    // A failed ASSERT_TRUE returns from this helper, not from the test: the later installers are
    // skipped, but the caller still goes on to its own checks.
    base::Error err = InstallOrt(MakeNet(), table_, data, nullptr, progress);
    ASSERT_TRUE(err.ok()) << err.text();
    err = InstallGigaAm(MakeNet(), table_, data, nullptr, progress);
    ASSERT_TRUE(err.ok()) << err.text();
    err = InstallDiar(MakeNet(), table_, data, nullptr, progress);
    ASSERT_TRUE(err.ok()) << err.text();
  }

  // The installed folders are complete and the runtime loads.
  void ExpectInstalled(const std::string& data) {
    EXPECT_TRUE(core::DataLayout(data).RuntimeReady());
    EXPECT_TRUE(core::DataLayout(data).SpeechReady());
    EXPECT_TRUE(core::DataLayout(data).DiarReady());
    EXPECT_TRUE(Sources(table_, data).empty());
    EXPECT_EQ(FileSha256(core::DataLayout(data).RuntimeLibrary()), FileSha256(OrtLibrary()));
    // RTLD_NOW resolves the library's functions at load, so a missing dependency fails here and
    // not at a first call.
    void* lib = dlopen(core::DataLayout(data).RuntimeLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "OrtGetApiBase"), nullptr);
    // Stays loaded: the runtime keeps allocations of its start-up in its own
    // globals, which an unloaded library would leave unreachable.
  }

  win::ScratchDir scratch_{"first-install"};
  fs::path root_;
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> server_;
  win::TestFiles files_;
  std::atomic<int> cuts_{0};
  Packages table_;
};

TEST_F(FirstInstall, DownloadsSurviveCutsAndInstallEverything) {
  cuts_ = 2;
  const std::string data = (root_ / "data").string();
  InstallAll(data);
  ExpectInstalled(data);
  EXPECT_EQ(clock_.sleeps().size(), 2u);  // two cut attempts, each retried
  // Three requests for the runtime (the first and one after each of the two cuts), one for the
  // speech archive and five for the diarization files.
  EXPECT_EQ(server_->Requests().size(), 3u + 1u + 5u);
}

TEST_F(FirstInstall, TamperedArchiveInstallsNothing) {
  std::string bytes = ReadAll(File(table_.ort.name));
  // One flipped bit keeps the length, so the digest alone can give the change away; the table
  // still holds the digest of the intact archive.
  bytes[bytes.size() / 2] ^= 1;
  Publish(table_.ort, bytes);
  const std::string data = (root_ / "data").string();
  base::Error err = InstallOrt(MakeNet(), table_, data, nullptr, nullptr);
  EXPECT_EQ(err.text(),
            "onnxruntime-linux-x64-1.20.1.tgz не прошёл проверку: файл повреждён "
            "или подменён — скачайте его заново");
  // is_empty throws for a missing folder, so this also needs the installer to have created it. A
  // part file or an archive left behind would fail the check.
  EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(FirstInstall, RenamedFilesInstallTheSame) {
  std::vector<std::string> paths;
  int i = 0;
  for (const Package* p : All()) {
    // The copies become "download (1)", "download (2)" and so on: neither name nor extension is
    // left to recognise them by.
    std::string renamed = File("download (" + std::to_string(++i) + ")");
    fs::copy_file(File(p->name), renamed);
    paths.push_back(renamed);
  }
  const std::string data = (root_ / "data").string();
  base::Error err = InstallFromFiles(table_, data, paths, nullptr, nullptr);
  ASSERT_TRUE(err.ok()) << err.text();
  ExpectInstalled(data);
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace setup
