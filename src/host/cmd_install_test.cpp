/*
 * Runs the install command in-process against a local TLS server and small archives written for
 * each test. SetUp builds a package table whose addresses lead to that server, and the server
 * answers from the same fixture folder the archives are written to. The command sees the world
 * through deps_, whose callbacks read table_ and busy_ at the moment of the call, so a test can
 * change either after SetUp. Run returns the exit code and leaves the command's messages in err_.
 */
#include "host/cmd_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "base/clock_fake.h"
#include "base/path.h"
#include "core/config_layout.h"
#include "setup/install.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// This system's runtime archive and the library in it.
#ifdef _WIN32
constexpr setup::TestFormat kOrtFormat = setup::TestFormat::kZip;
const std::string kOrtArchive = "ort.zip";
const std::string kOrtLibrary = "o/lib/onnxruntime.dll";
#else
constexpr setup::TestFormat kOrtFormat = setup::TestFormat::kTarGz;
const std::string kOrtArchive = "ort.tgz";
const std::string kOrtLibrary = "o/lib/libonnxruntime.so.1.20.1";
#endif

class InstallCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    root_ = fs::temp_directory_path() /
            ("slogar-install-cmd-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would otherwise mix its files into this
    // test.
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    clock_.set_auto_advance(true);
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    http_ = win::NewHttp({win::TestServer::CaPem()});
    // The handler reads table_ and the archives when a request comes, not now, so both may be
    // filled in further down as long as no request is made before SetUp ends.
    server_ = win::TestServer::Start(
        [this](const win::TestRequest& r) {
          if (r.target.find("gigaam-v3-onnx-int8.tar.gz") != std::string::npos) {
            return win::TestServer::Serve(setup::ReadAll(File("model.tar.gz")), r, true);
          }
          if (r.target.find(table_.ort.name) != std::string::npos) {
            return win::TestServer::Serve(setup::ReadAll(File(kOrtArchive)), r, true);
          }
          win::TestReply missing;
          missing.status = 404;
          return missing;
        },
        true);
    // Has to follow Start: the addresses in the table are made from the running server's.
    table_ = setup::NativePackages({server_->Url(""), server_->Url("/repo"), ""});
    for (setup::Package& p : table_.diar) p.url.clear();  // never the real hub
    // Holds plain pointers to http_ and clock_, which the fixture owns, and callbacks bound to
    // this fixture.
    deps_ = {http_.get(),
             &clock_,
             &clock_,
             [this](const std::string&) { return table_; },
             [this](const std::string&) { return !busy_; },
             nullptr};
    setup::WriteTestArchive(File(kOrtArchive), kOrtFormat, {{kOrtLibrary, "library"}});
    // The digest is taken from the archive just written, so this must stay after WriteTestArchive.
    table_.ort.sha256 = setup::FileSha256(File(kOrtArchive));
    std::vector<setup::TestEntry> model;
    // One entry for each name in core::kSpeechFiles, so that the unpacked model counts as complete
    // in SpeechReady.
    for (const core::PackageFile& f : core::kSpeechFiles) {
      model.push_back({std::string(f.name), "model " + std::string(f.name)});
    }
    setup::WriteTestArchive(File("model.tar.gz"), setup::TestFormat::kTarGz, model);
  }
  void TearDown() override {
    // server_ is null when SetUp was left early. The server stops before the folder goes, because
    // its handler reads files from there.
    if (server_) server_->Stop();
    fs::remove_all(root_);
  }

  std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }
  std::string Data() const { return (root_ / "data").string(); }
  int Run(const std::vector<std::string>& args) {
    // Each run starts with empty text, so checks on err_ concern the last run alone.
    err_.str("");
    return RunInstall(args, deps_, err_);
  }

  fs::path root_;
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<win::TestServer> server_;
  setup::Packages table_;
  InstallDeps deps_;
  bool busy_ = false;
  std::ostringstream err_;
};

TEST_F(InstallCommandTest, InstallsFilesAndRefusesForeignOnes) {
  // The copy bears a name unlike that of the served package and still has to install: the file's
  // name must not decide.
  fs::copy_file(base::PathFromUtf8(File(kOrtArchive)),
                base::PathFromUtf8(File("скачанный архив.tgz")));
  EXPECT_EQ(Run({"--dir", Data(), File("скачанный архив.tgz")}), 0) << err_.str();
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());

  setup::WriteAll(File("notes.txt"), "foreign");
  EXPECT_EQ(Run({"--dir", Data(), File("notes.txt")}), 1);
  EXPECT_NE(err_.str().find("«notes.txt» — не файл из пакетов программы"), std::string::npos)
      << err_.str();

  // Makes the callback in deps_ answer false. The text is compared whole, so nothing else may be
  // printed.
  busy_ = true;
  EXPECT_EQ(Run({"--dir", Data(), File(kOrtArchive)}), 1);
  EXPECT_EQ(err_.str(), "Слогарь уже работает с этой папкой — установите пакеты из его окна\n");
}

// A speech archive whose model entries are skipped as unsafe installs only
// part of the model: the command fails and names what is missing.
TEST_F(InstallCommandTest, SpeechArchiveMissingModelFilesFails) {
  std::vector<std::string> f;
  for (const core::PackageFile& file : core::kSpeechFiles) f.emplace_back(file.name);
  // Entries 1 and 2 are links, one to a path outside the archive and one to the first entry; these
  // are the two names the message must list.
  std::vector<setup::TestEntry> model = {{f[0], "yaml"},
                                         {f[1], "", "/etc/hostname", setup::TestEntry::kSymlink},
                                         {f[2], "", f[0], setup::TestEntry::kHardlink},
                                         {f[3], "joint"},
                                         {f[4], "tokens"}};
  const std::string path = File("gigaam-v3-onnx-int8.tar.gz");
  setup::WriteTestArchive(path, setup::TestFormat::kTarGz, model);
  EXPECT_EQ(Run({"--dir", Data(), path}), 1);
  EXPECT_NE(
      err_.str().find("Слогарь: нет файлов модели распознавания: [" + f[1] + " " + f[2] + "]"),
      std::string::npos)
      << err_.str();
  EXPECT_EQ(err_.str().find("Готово"), std::string::npos) << err_.str();
  EXPECT_FALSE(core::DataLayout(Data()).SpeechReady());
}

TEST_F(InstallCommandTest, DownloadsTheMissingPackages) {
  // With no files named, the command fetches what is missing from the server.
  EXPECT_EQ(Run({"--dir=" + Data()}), 0) << err_.str();
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
  EXPECT_TRUE(core::DataLayout(Data()).SpeechReady());
  // The progress line begins with a carriage return, so that it is redrawn in place.
  EXPECT_NE(err_.str().find("\rСреда onnxruntime: 100% "), std::string::npos) << err_.str();

  // The diarization package has no download address here.
  EXPECT_EQ(Run({"--dir", Data(), "--speakers"}), 1);
  EXPECT_NE(err_.str().find(setup::kErrNoBase.text()), std::string::npos) << err_.str();
  // An unknown switch gives 1 here, not the 2 that the transcribe command uses.
  EXPECT_EQ(Run({"--dir", Data(), "--bogus"}), 1);
}

}  // namespace
}  // namespace host
