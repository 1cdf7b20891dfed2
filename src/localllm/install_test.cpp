/*
 * Runs InstallEngine from end to end against FakeRelease, which serves a listing and archives made
 * on the spot, and checks the folder that results. The fixture keeps everything under one
 * temporary root: archives are built in "in", the engine folder is "brain". Install wires the fake
 * clock, the log and the stop hook into EngineDeps, so a test can compare the messages, the moment
 * of the stop and the requests made. The last test needs no server and covers the pin table and
 * the overlay of test files.
 */
#include "localllm/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/clock_fake.h"
#include "base/path.h"
#include "localllm/engine_pins.h"
#include "localllm/release_testing.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

const std::string kLinuxBuild = "llama-b1-bin-ubuntu-x64.tar.gz";

class InstallEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("slogar-engine-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared before use because the same seed and test name give the same path again.
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    clock_.set_auto_advance(true);
    http_ = win::NewHttp();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Dir() const { return base::PathToUtf8(root_ / "brain"); }
  std::string Bin(const std::string& name = "") const {
    return base::PathToUtf8(root_ / "brain" / "bin" / name);
  }
  // An archive of `entries` made in the scratch folder; its path.
  std::string Make(const std::string& name, const std::vector<setup::TestEntry>& entries,
                   setup::TestFormat format = setup::TestFormat::kTarGz) {
    const std::string path = base::PathToUtf8(root_ / "in" / name);
    setup::WriteTestArchive(path, format, entries);
    return path;
  }
  // An engine installed earlier: its server and a library of another build.
  void OldEngine() {
    fs::create_directories(Bin());
    // A Linux server name plus a library that the new build lacks, so a merge of the two folders
    // would show.
    setup::WriteAll(Bin("llama-server"), "old server");
    setup::WriteAll(Bin("libggml-vulkan.so"), "old backend");
  }
  std::set<std::string> Tree(const std::string& dir) const {
    std::set<std::string> out;
    std::error_code ec;
    // Folders are listed as well as files, with forward slashes on each system. A folder that does
    // not exist gives an empty set, since the iterator's error is swallowed.
    for (const auto& e : fs::recursive_directory_iterator(base::PathFromUtf8(dir), ec))
      out.insert(fs::relative(e.path(), base::PathFromUtf8(dir)).generic_string());
    return out;
  }
  // The rules are passed in, so the Linux and Windows choices are both tested whatever system runs
  // the tests. `source` may be a temporary: InstallEngine is done with it before this returns.
  base::Error Install(const EngineSource& source, core::Backend backend = core::Backend::kCpu,
                      const AssetRules& rules = LinuxRules()) {
    EngineDeps deps{Dir(), {http_.get(), &clock_, &clock_}};
    deps.log = [this](const std::string& line) { log_.push_back(line); };
    deps.while_stopped = [this](const std::function<void()>& swap) {
      // Reading the server before calling `swap` proves that the hook came while the old engine
      // was still in place.
      stops_.push_back(setup::ReadAll(Bin("llama-server")));
      swap();
    };
    deps.source = &source;
    deps.rules = &rules;
    return InstallEngine(deps, backend, nullptr, nullptr);
  }

  fs::path root_;
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::vector<std::string> log_;
  std::vector<std::string> stops_;  // the old server's bytes at each stop
};

TEST_F(InstallEngineTest, PinnedTarballReplacesTheRunningEngine) {
  OldEngine();
  FakeRelease release("b1");
  // Listed ahead of the wanted build, so taking the first asset instead of matching the
  // architecture would install this one.
  release.Add("llama-b1-bin-ubuntu-arm64.tar.gz", Make("arm.tgz", {{"x/llama-server", "arm"}}));
  release.Add(kLinuxBuild, Make("x64.tgz", EngineEntries("b1")));
  base::Error err = Install(release.Source());
  ASSERT_TRUE(err.ok()) << err.text();

  EXPECT_EQ(stops_, (std::vector<std::string>{"old server"}));  // stopped before the swap
  // An exact set: the old "libggml-vulkan.so" must be gone, which holds because the folder is
  // replaced and not unpacked over.
  EXPECT_EQ(Tree(Bin()),
            (std::set<std::string>{"llama-server", "libllama.so.0.0.1", "libllama.so.0",
                                   "libllama.so", "libggml-cpu-haswell.so", "LICENSE"}));
  EXPECT_EQ(setup::ReadAll(Bin("libllama.so")), "llama library");
  // The library's short name must be a real file with the library's bytes, not a link.
  EXPECT_FALSE(fs::is_symlink(base::PathFromUtf8(Bin("libllama.so"))));
#ifndef _WIN32
  // The server has to keep its executable bits, or the system could not start it. Windows has no
  // such bits to compare.
  EXPECT_EQ(fs::status(base::PathFromUtf8(Bin("llama-server"))).permissions() & fs::perms::mask,
            static_cast<fs::perms>(0755));
#endif
  EXPECT_EQ(Tree(Dir()).count("bin.new"), 0u);
  EXPECT_EQ(Tree(Dir()).count("bin.old"), 0u);
  EXPECT_EQ(Tree(Dir()).count("llama.tar.gz"), 0u);
  EXPECT_EQ(log_, (std::vector<std::string>{"Скачиваю llama.cpp (cpu)…", "   b1 → " + kLinuxBuild,
                                            "   ✓ llama.cpp b1"}));
  // One listing and one download, in that order; the arm64 archive was not fetched.
  EXPECT_EQ(release.Asked(),
            (std::vector<std::string>{release.ListingPath(), "/download/" + kLinuxBuild}));
  ASSERT_FALSE(release.server().Requests().empty());
  EXPECT_EQ(release.server().Requests()[0].Header("user-agent"), "slogar-windows");
}

TEST_F(InstallEngineTest, WhatIsNotInstalledLeavesBinAsItWas) {
  struct Case {
    const char* what;
    std::vector<setup::TestEntry> entries;
    bool pinned;
    std::string digest;  // a pin other than the file's
    std::string message;
    bool fetched;  // the archive was downloaded
  };
  // An empty `digest` keeps the pin made from the archive itself. The tampered row pins 64 letters
  // "a" instead, the right length for a SHA-256 but not this file's.
  const Case cases[] = {
      {"a tampered archive", EngineEntries("b1"), true, std::string(64, 'a'),
       kLinuxBuild + " не прошёл проверку: файл повреждён или подменён — скачайте его заново",
       true},
      {"an unpinned archive", EngineEntries("b1"), false, "",
       "для «" + kLinuxBuild + "» нет контрольной суммы — установка невозможна", false},
      {"an archive without the server",
       {{"llama-b1/LICENSE", "MIT"}},
       true,
       "",
       "в архиве " + kLinuxBuild + " не оказалось llama-server",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so the engine folder and the recorded stops are set back each
    // time.
    fs::remove_all(root_ / "brain");
    OldEngine();
    stops_.clear();
    FakeRelease release("b1");
    release.Add(kLinuxBuild, Make("x64.tgz", c.entries), c.pinned);
    if (!c.digest.empty()) release.Pin(kLinuxBuild, c.digest);
    EXPECT_EQ(Install(release.Source()).text(), c.message);
    // Comparing the whole engine folder also shows that "bin.new" and the downloaded archive were
    // cleaned up.
    EXPECT_EQ(Tree(Dir()),
              (std::set<std::string>{"bin", "bin/llama-server", "bin/libggml-vulkan.so"}));
    EXPECT_EQ(setup::ReadAll(Bin("llama-server")), "old server");
    // Each of these failures is found before the swap, so the running engine is not stopped for
    // nothing.
    EXPECT_TRUE(stops_.empty());
    const std::vector<std::string> asked = release.Asked();
    // The unpinned archive is refused by name from the listing alone; the other two have to be
    // downloaded to be found bad.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/download/" + kLinuxBuild),
              c.fetched ? 1 : 0);
  }
}

TEST_F(InstallEngineTest, UnreadableListingsAndReleasesWithoutABuild) {
  struct Case {
    const char* what;
    int status;
    std::string listing;  // empty: the release's own
    std::vector<std::string> assets;
    std::string message;
  };
  // The rows follow the order of the checks: status, JSON shape, tag, assets, then the choice of a
  // build. The last row uses the release's own listing, whose assets are for other processors.
  const Case cases[] = {
      {"a server error", 500, "{}", {}, "GitHub не отдал список выпусков: ответил 500"},
      {"not JSON", 200, "<html>", {}, "GitHub вернул непонятный список выпусков"},
      {"a list instead of the release", 200, "[]", {}, "GitHub вернул непонятный список выпусков"},
      {"another tag",
       200,
       R"({"tag_name": "b2", "assets": []})",
       {},
       "GitHub вернул непонятный список выпусков"},
      {"assets of a wrong type",
       200,
       R"({"tag_name": "b1", "assets": {}})",
       {},
       "GitHub вернул непонятный список выпусков"},
      {"an arm64-only release",
       200,
       "",
       {"llama-b1-bin-ubuntu-arm64.tar.gz", "llama-b1-bin-ubuntu-s390x.tar.gz"},
       "в выпуске b1 нет сборки под Linux (cpu); попробуйте «процессор»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRelease release("b1");
    for (const std::string& name : c.assets) release.Add(name, Make("a.tgz", EngineEntries("b1")));
    if (!c.listing.empty()) release.SetListing(c.status, c.listing);
    EXPECT_EQ(Install(release.Source()).text(), c.message);
    // The listing was the only request: none of these failures gets as far as a download.
    EXPECT_EQ(release.Asked(), (std::vector<std::string>{release.ListingPath()}));
    EXPECT_FALSE(fs::exists(base::PathFromUtf8(Bin())));
  }
}

// The Windows CUDA build: a zip whose server sits in a subfolder, and the
// CUDA runtime unpacked whole beside it.
TEST_F(InstallEngineTest, CudaBuildComesWithItsRuntime) {
  FakeRelease release("b1");
  const auto zip = setup::TestFormat::kZip;
  // A CPU build that is also pinned, to show that the backend decides and not the position in the
  // listing.
  release.Add("llama-b1-bin-win-cpu-x64.zip", Make("cpu.zip", {{"llama-server.exe", "cpu"}}, zip));
  release.Add("llama-b1-bin-win-cuda-12.4-x64.zip",
              Make("cuda.zip",
                   {{"build/bin/llama-server.exe", "cuda server"},
                    {"build/bin/ggml-cuda.dll", "ggml"},
                    {"README.md", "readme"}},
                   zip));
  release.Add(
      "cudart-llama-bin-win-cuda-12.4-x64.zip",
      Make("cudart.zip", {{"cudart64_12.dll", "cudart"}, {"cublas64_12.dll", "cublas"}}, zip));
  base::Error err = Install(release.Source(), core::Backend::kCuda, WindowsRules());
  ASSERT_TRUE(err.ok()) << err.text();
  // The server's folder becomes the root, so "build/bin/ggml-cuda.dll" lands as "ggml-cuda.dll",
  // and the readme outside that folder is left out. The runtime has no server to anchor on and is
  // unpacked whole.
  EXPECT_EQ(Tree(Bin()), (std::set<std::string>{"llama-server.exe", "ggml-cuda.dll",
                                                "cudart64_12.dll", "cublas64_12.dll"}));
  EXPECT_EQ(setup::ReadAll(Bin("llama-server.exe")), "cuda server");
  // Third line of the log: the first announces the download, the second names the build.
  EXPECT_EQ(log_[2], "   библиотеки CUDA: cudart-llama-bin-win-cuda-12.4-x64.zip");
  EXPECT_EQ(Tree(Dir()).count("llama.zip"), 0u);

  // An unpinned runtime stops the install before anything is fetched.
  FakeRelease unpinned("b1");
  // The contents do not matter, since neither archive should be requested.
  unpinned.Add("llama-b1-bin-win-cuda-12.4-x64.zip", Make("cuda.zip", {{"x", "y"}}, zip));
  unpinned.Add("cudart-llama-bin-win-cuda-12.4-x64.zip", Make("cudart.zip", {{"x", "y"}}, zip),
               false);
  EXPECT_EQ(Install(unpinned.Source(), core::Backend::kCuda, WindowsRules()).text(),
            "для «cudart-llama-bin-win-cuda-12.4-x64.zip» нет контрольной суммы — установка "
            "невозможна");
  EXPECT_EQ(unpinned.Asked(), (std::vector<std::string>{unpinned.ListingPath()}));
}

TEST(EngineSource, BuiltInPinsAndTestFiles) {
  const EngineSource& builtin = BuiltinEngineSource();
  EXPECT_EQ(builtin.api, "https://api.github.com");
  EXPECT_EQ(builtin.release, "b11938");
  // Eight table entries less three without a digest.
  EXPECT_EQ(builtin.pins.size(), 5u);  // the unchecked Linux slots are left out
  EXPECT_EQ(builtin.pins.count("llama-b11938-bin-ubuntu-vulkan-x64.tar.gz"), 0u);
  for (const auto& [name, digest] : builtin.pins) {
    SCOPED_TRACE(name);
    // A SHA-256 is 32 bytes, so 64 hex digits. Lower case is part of the table's rule, and the
    // next check holds it to that.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Every pinned build is the one PickAsset takes for its system and backend.
  std::vector<Asset> assets;
  // Unchecked slots are included, so the choice is tested over the complete table. The addresses
  // stay empty because the builds are told apart by name.
  for (const EnginePin& pin : kEnginePins) assets.push_back({std::string(pin.asset), ""});
  AssetPick win_cuda = PickAsset(assets, core::Backend::kCuda, WindowsRules());
  // Stops the test here, since a pick of -1 would index outside the vector below.
  ASSERT_GE(win_cuda.cudart, 0);
  EXPECT_EQ(assets[win_cuda.main].name, "llama-b11938-bin-win-cuda-12.4-x64.zip");
  EXPECT_EQ(assets[win_cuda.cudart].name, "cudart-llama-bin-win-cuda-12.4-x64.zip");
  EXPECT_EQ(assets[PickAsset(assets, core::Backend::kCpu, LinuxRules()).main].name,
            "llama-b11938-bin-ubuntu-x64.tar.gz");

  EngineSource s = builtin;
  ASSERT_TRUE(
      ParseTestRelease(
          R"({"github": "http://127.0.0.1:9", "release": "b1", "pins": {"a.zip": "ab", "b": ""},
                      "exe": "/the/engine/options", "port": 9})",
          &s)
          .ok());
  EXPECT_EQ(s.api, "http://127.0.0.1:9");
  EXPECT_EQ(s.release, "b1");
  // The five built-in pins are replaced, not extended, and "b" is dropped for its empty digest.
  // "exe" and "port" are ignored as members meant for ParseTestEngine.
  EXPECT_EQ(s.pins, (std::map<std::string, std::string>{{"a.zip", "ab"}}));
  // Shared by all the bad texts, so a change made by any of them would show. In the last one the
  // error comes after the pins were cleared, which stays unseen only because the parser works on a
  // copy.
  EngineSource kept = builtin;
  for (const char* bad :
       {"[]", "не JSON", R"({"github": 5})", R"({"pins": []})", R"({"pins": {"a": 1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTestRelease(bad, &kept).ok());
    EXPECT_EQ(kept.pins, builtin.pins);
  }
}

}  // namespace
}  // namespace localllm
