#include "host/cmd_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "base/clock_fake.h"
#include "base/path.h"
#include "core/config.h"
#include "core/config_layout.h"
#include "localllm/release_testing.h"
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
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    clock_.set_auto_advance(true);
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    http_ = win::NewHttp({win::TestServer::CaPem()});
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
    table_ = setup::NativePackages({server_->Url(""), server_->Url("/repo"), ""});
    for (setup::Package& p : table_.diar) p.url.clear();  // never the real hub
    deps_ = {http_.get(),
             &clock_,
             &clock_,
             [this](const std::string&) { return table_; },
             [this](const std::string&) { return !busy_; },
             nullptr};
    setup::WriteTestArchive(File(kOrtArchive), kOrtFormat, {{kOrtLibrary, "library"}});
    table_.ort.sha256 = setup::FileSha256(File(kOrtArchive));
    std::vector<setup::TestEntry> model;
    for (const core::PackageFile& f : core::kSpeechFiles) {
      model.push_back({std::string(f.name), "model " + std::string(f.name)});
    }
    setup::WriteTestArchive(File("model.tar.gz"), setup::TestFormat::kTarGz, model);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    fs::remove_all(root_);
  }

  std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }
  std::string Data() const { return (root_ / "data").string(); }
  int Run(const std::vector<std::string>& args) {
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
  fs::copy_file(base::PathFromUtf8(File(kOrtArchive)),
                base::PathFromUtf8(File("скачанный архив.tgz")));
  EXPECT_EQ(Run({"--dir", Data(), File("скачанный архив.tgz")}), 0) << err_.str();
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());

  setup::WriteAll(File("notes.txt"), "foreign");
  EXPECT_EQ(Run({"--dir", Data(), File("notes.txt")}), 1);
  EXPECT_NE(err_.str().find("«notes.txt» — не файл из пакетов программы"), std::string::npos)
      << err_.str();

  busy_ = true;
  EXPECT_EQ(Run({"--dir", Data(), File(kOrtArchive)}), 1);
  EXPECT_EQ(err_.str(), "Слогарь уже работает с этой папкой — установите пакеты из его окна\n");
}

// A speech archive whose model entries are skipped as unsafe installs only
// part of the model: the command fails and names what is missing.
TEST_F(InstallCommandTest, SpeechArchiveMissingModelFilesFails) {
  std::vector<std::string> f;
  for (const core::PackageFile& file : core::kSpeechFiles) f.emplace_back(file.name);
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
  EXPECT_EQ(Run({"--dir=" + Data()}), 0) << err_.str();
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
  EXPECT_TRUE(core::DataLayout(Data()).SpeechReady());
  EXPECT_NE(err_.str().find("\rСреда onnxruntime: 100% "), std::string::npos) << err_.str();

  // The diarization package has no download address here.
  EXPECT_EQ(Run({"--dir", Data(), "--speakers"}), 1);
  EXPECT_NE(err_.str().find(setup::kErrNoBase.text()), std::string::npos) << err_.str();
  EXPECT_EQ(Run({"--dir", Data(), "--bogus"}), 1);
}

// The local engine's switches against a loopback release of the engine.
class EngineCommandTest : public InstallCommandTest {
 protected:
  void SetUp() override {
    InstallCommandTest::SetUp();
    localllm::WriteNativeEngine(File("engine"), "b1");
    release_.Add(kBuild, File("engine"));
    source_ = release_.Source();
    deps_.engine_source = &source_;
    deps_.update_config = [](const std::string& dir,
                             const std::function<void(core::Config&)>& change) {
      core::Config cfg = core::LoadConfig(dir);
      change(cfg);
      return core::Save(cfg, dir);
    };
  }
  std::string Bin(const std::string& name) const {
    return (root_ / "data" / "brain" / "bin" / name).string();
  }

  const std::string kBuild = localllm::NativeBuild("b1");
  localllm::FakeRelease release_{"b1"};
  localllm::EngineSource source_;
};

TEST_F(EngineCommandTest, InstallsThePinnedEngineAndKeepsItWhenTampered) {
  EXPECT_EQ(Run({"--dir", Data(), "--engine"}), 0) << err_.str();
  EXPECT_NE(err_.str().find("\rДвижок llama.cpp: 100% "), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("\n   ✓ llama.cpp b1\n"), std::string::npos) << err_.str();
  EXPECT_EQ(setup::ReadAll(Bin("libllama.so")), "llama library");
  EXPECT_FALSE(core::DataLayout(Data()).SpeechReady());  // only the engine was asked for

  const std::string server(localllm::NativeRules().server);
  setup::WriteAll(Bin(server), "installed before");
  source_.pins[kBuild] = std::string(64, '0');
  EXPECT_EQ(Run({"--dir", Data(), "--engine"}), 1);
  EXPECT_NE(err_.str().find("Слогарь: llama.cpp: " + kBuild + " не прошёл проверку"),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(setup::ReadAll(Bin(server)), "installed before");
}

TEST_F(EngineCommandTest, BackendAndModelGoToTheSettings) {
  EXPECT_EQ(Run({"--dir", Data(), "--backend", "rocm", "--engine"}), 1);
  EXPECT_EQ(err_.str(), "Слогарь: неизвестная сборка движка: rocm\n");
  EXPECT_FALSE(fs::exists(root_ / "data" / "config.json"));
  EXPECT_EQ(release_.Asked().size(), 0u);

  EXPECT_EQ(Run({"--dir", Data(), "--backend=vulkan"}), 0) << err_.str();
  EXPECT_EQ(core::LoadConfig(Data()).backend, core::Backend::kVulkan);

  win::TestFiles files;
  files.Put("/m/Tiny-Q4.gguf", "GGUF");
  auto models =
      win::TestServer::Start([&](const win::TestRequest& r) { return files.Answer(r); }, false);
  EXPECT_EQ(Run({"--dir", Data(), "--llm", models->Url("/m/Tiny-Q4.gguf")}), 0) << err_.str();
  EXPECT_NE(err_.str().find("Модель нейронки на этом компьютере: Tiny-Q4\n"), std::string::npos)
      << err_.str();
  EXPECT_EQ(core::LoadConfig(Data()).local_model, "Tiny-Q4");
  EXPECT_EQ(core::LoadConfig(Data()).backend, core::Backend::kVulkan);
  EXPECT_EQ(setup::ReadAll((root_ / "data" / "brain" / "models" / "Tiny-Q4.gguf").string()),
            "GGUF");

  EXPECT_EQ(Run({"--dir", Data(), "--llm", "http://example.org/m.gguf"}), 1);
  EXPECT_EQ(err_.str(), "Слогарь: адрес модели должен начинаться с https://\n");
  EXPECT_EQ(core::LoadConfig(Data()).local_model, "Tiny-Q4");
  models->Stop();
}

}  // namespace
}  // namespace host
