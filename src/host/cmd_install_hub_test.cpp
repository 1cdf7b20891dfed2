// `slogar install` as a new user runs it: an empty data folder, the public
// sources replaced by a loopback "hub" that redirects every file to a file
// server, the real runtime library and the tiny speech package as the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/clock_fake.h"
#include "base/json.h"
#include "core/config_layout.h"
#include "diarize/tone_testing.h"
#include "host/cmd_install.h"
#include "host/cmd_transcribe.h"
#include "host/cmd_transcribe_testing.h"
#include "ort/shim_fake.h"
#include "setup/install.h"
#include "setup/sources.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/process.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

#ifdef _WIN32
const std::string kSlogar = SLOGAR_BINARY_DIR "/src/host/Slogar.exe";
// This system's runtime archive and where the library sits in it.
constexpr setup::TestFormat kOrtFormat = setup::TestFormat::kZip;
const std::string kOrtArchive = "ort.zip";
const std::string kOrtLibrary = "onnxruntime-win-x64-1.20.1/lib/onnxruntime.dll";
#else
const std::string kSlogar = SLOGAR_BINARY_DIR "/src/host/slogar";
constexpr setup::TestFormat kOrtFormat = setup::TestFormat::kTarGz;
const std::string kOrtArchive = "ort.tgz";
const std::string kOrtLibrary = "onnxruntime-linux-x64-1.20.1/lib/libonnxruntime.so.1.20.1";
#endif
const std::string kTiny = SLOGAR_BINARY_DIR "/fixtures/rnnt/tiny";
constexpr char kToken[] = "hf_GoodToken123";

// One file of the pretend hub. `target` is the name that RunHere matches against the package
// table, and `gated` makes the hub ask for kToken before it redirects.
struct Published {
  std::string target;
  std::string path;  // on the hub and the file server
  std::string bytes;
  bool gated = false;
};

// Two servers play the public sources. Publish stores the bytes for `files_` and records the file
// for `hub_`, whose handler answers with a redirect to the same path on `files_`. SetUp describes
// them all in sources.json, which RunProgram hands to the real program and RunHere turns into a
// package table for a call in this process.
class InstallHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ort::TestLibraryPath())) GTEST_SKIP() << "no ONNX Runtime library";
    win::ClearProxyEnv();
    clock_.set_auto_advance(true);
    http_ = win::NewHttp();
    files_ = TestServer::Start([this](const TestRequest& r) { return store_.Answer(r); }, false);
    hub_ = TestServer::Start([this](const TestRequest& r) { return Hub(r); }, false);

    // The path holds the package's own file names, so the test can look for "/speech/" in what the
    // installer records.
    for (const core::PackageFile& f : core::kSpeechFiles) {
      Publish({std::string(f.name), "/speech/" + std::string(f.name),
               setup::ReadAll(kTiny + "/" + std::string(f.name))});
    }
    // The stand-in diarization package, its speaker network whole as the
    // hub has it (the installer splits it into trunk and head).
    Publish({"voxceleb_resnet34_LM.onnx", "/diar/speaker.onnx",
             setup::ReadAll(SLOGAR_BINARY_DIR "/fixtures/diarize/full/tone.onnx")});
    // Of the diarization files only the two .npz are gated; the segmentation and speaker networks
    // are open. An install without a token therefore gets part of the way.
    for (const char* name : {"segmentation.onnx", "plda.npz", "xvec_transform.npz"}) {
      Publish({name, std::string("/diar/") + name,
               setup::ReadAll(std::string(diarize::testing::kTonePackage) + "/" + name),
               std::string(name) != "segmentation.onnx"});
    }
    // The archive holds the library alone, at the path it has in this system's runtime release.
    setup::WriteTestArchive(scratch_.Join(kOrtArchive), kOrtFormat,
                            {{kOrtLibrary, setup::ReadAll(ort::TestLibraryPath())}});
    store_.Put("/" + kOrtArchive, setup::ReadAll(scratch_.Join(kOrtArchive)));

    base::Json files = base::Json::array();
    for (const Published& p : published_) {
      // The address is the hub's, so every package download has to follow a redirect. The size and
      // digest come from the bytes really served.
      files.push_back({{"target", p.target},
                       {"url", hub_->Url(p.path)},
                       {"size", p.bytes.size()},
                       {"sha256", Digest(p.bytes)}});
    }
    // The runtime archive is the exception: its address points straight at the file server, with
    // no redirect.
    base::Json sources = {{"hub", hub_->Url("")},
                          {"ort",
                           {{"url", files_->Url("/" + kOrtArchive)},
                            {"sha256", setup::FileSha256(scratch_.Join(kOrtArchive))}}},
                          {"files", files}};
    setup::WriteAll(scratch_.Join("sources.json"), base::Dump(sources));
  }
  void TearDown() override {
    // The handlers read `published_` and `store_`, which are declared after the servers and so
    // destroyed before them; the servers have to be stopped here first. TearDown also runs after a
    // skipped SetUp, when both pointers are still null.
    if (hub_) hub_->Stop();
    if (files_) files_->Stop();
  }

  void Publish(Published p) {
    // The path and bytes are used before the move empties `p`.
    store_.Put(p.path, p.bytes);
    published_.push_back(std::move(p));
  }
  std::string Digest(const std::string& bytes) {
    // FileSha256 works on a file, so the bytes take a detour through a scratch file that each call
    // overwrites.
    const std::string path = scratch_.Join("digest");
    setup::WriteAll(path, bytes);
    return setup::FileSha256(path);
  }
  TestReply Hub(const TestRequest& r) {
    for (const Published& p : published_) {
      if (p.path != r.target) continue;
      TestReply reply;
      // The whole header is compared, so a token with a stray character gets 401 just like a
      // missing one.
      if (p.gated && r.Header("authorization") != std::string("Bearer ") + kToken) {
        reply.status = 401;
        return reply;
      }
      reply.status = 302;
      // The file server is another origin, which lets a test check that the token stays with the
      // hub.
      reply.headers.emplace_back("Location", files_->Url(p.path));
      return reply;
    }
    TestReply missing;
    missing.status = 404;
    return missing;
  }

  // Runs the real program with the loopback sources; its output in *log.
  int RunProgram(const std::vector<std::string>& args, std::string* log) {
    const std::string log_path = scratch_.Join("program.log");
    win::LogFile file;
    EXPECT_TRUE(win::LogFile::Create(log_path, 0644, &file).ok());
    win::Process child;
    base::Error err = win::Process::Start(
        {kSlogar, args, {{"SLOGAR_TEST_SOURCES", scratch_.Join("sources.json")}}, &file}, &child);
    EXPECT_TRUE(err.ok()) << err.text();
    // Without a child there is nothing to wait for; -1 differs from the exit codes the tests
    // expect.
    if (err) return -1;
    const win::ExitStatus status = child.Wait();
    // Closed before the log is read back, once the child has ended.
    file.Close();
    *log = setup::ReadAll(log_path);
    return status.code;
  }

  // `slogar transcribe` in this process (the runtime is already loaded).
  int Transcribe(std::vector<std::string> args, std::string* out, std::string* err) {
    // The command expects its own name as argv[0], so it goes in front together with the data
    // folder.
    args.insert(args.begin(), {"transcribe", "--dir", data_.path()});
    // The pointers lead into the strings of `args`, so they are collected after the insertion,
    // which may move the strings.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = TranscribeCommand(static_cast<int>(argv.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  // The command in this process, over a table made like the test file's.
  int RunHere(const std::vector<std::string>& args, const std::string& input = {}) {
    // Both ways of running the command read the same sources.json, so they install from the same
    // addresses with the same digests.
    setup::PublicSources sources = setup::BuiltinSources();
    EXPECT_TRUE(
        setup::ParseTestSources(setup::ReadAll(scratch_.Join("sources.json")), &sources).ok());
    std::istringstream in(input);
    std::ostringstream out;
    // The fake clock serves as clock and sleeper. The three null members mean no folder lock, no
    // cancel flag and no stored token, so a token can only come from `input`.
    InstallDeps deps{http_.get(),
                     &clock_,
                     &clock_,
                     [&](const std::string&) {
                       setup::Packages t = setup::NativePackages({"", "", ""});
                       t.hub = sources.hub;
                       t.ort.url = sources.ort_url;
                       t.ort.sha256 = sources.ort_sha256;
                       for (auto* set : {&t.speech, &t.diar}) {
                         for (setup::Package& p : *set) {
                           // A package takes the address, size and digest of the published file
                           // with its name; a name without a match keeps the values from the
                           // table.
                           for (const setup::PublicFile& f : sources.speech) {
                             if (f.target == p.name)
                               p.url = f.url, p.size = f.size, p.sha256 = f.sha256;
                           }
                           for (const setup::PublicFile& f : sources.diar) {
                             if (f.target == p.name)
                               p.url = f.url, p.size = f.size, p.sha256 = f.sha256;
                           }
                         }
                       }
                       return t;
                     },
                     nullptr,
                     nullptr,
                     nullptr,
                     &in,
                     &out};
    // A test may call this several times, and each check should see the messages of the last run
    // alone.
    err_.str("");
    return RunInstall(args, deps, err_);
  }

  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> files_;
  std::unique_ptr<TestServer> hub_;
  win::TestFiles store_;
  std::vector<Published> published_;
  win::ScratchDir scratch_{"install-hub"};
  win::ScratchDir data_{"install-hub-data"};
  std::ostringstream err_;
};

// Starts from an empty data folder and the real program without a token, then proves the result by
// using it: the installed runtime and model must transcribe a recording.
TEST_F(InstallHubTest, NewUserInstallsThenTranscribes) {
  std::string log;
  ASSERT_EQ(RunProgram({"install", "--dir", data_.path()}, &log), 0) << log;
  const core::DataLayout data(data_.path());
  EXPECT_TRUE(data.RuntimeReady());
  EXPECT_TRUE(data.SpeechReady());
  EXPECT_NE(log.find("Модель распознавания: 100% "), std::string::npos) << log;
  // The installer's note must name the hub address, not the file server that the redirect led to.
  EXPECT_NE(setup::ReadAll(data.Path("gigaam/SOURCES.txt")).find(hub_->Url("/speech/")),
            std::string::npos);

  // The installed package transcribes.
  const std::string wav = scratch_.Join("talk.wav");
  setup::WriteAll(wav, SpeechLikeWav());
  std::string out, err;
  EXPECT_EQ(Transcribe({wav}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Привет мир\n");
}

// Needs no data folder, because the command returns while it is still reading its arguments. The
// list must name every published file, the gated ones included.
TEST_F(InstallHubTest, SourcesAreListedWithTheirLicences) {
  std::string log;
  ASSERT_EQ(RunProgram({"install", "--sources"}, &log), 0) << log;
  for (const Published& p : published_) {
    EXPECT_NE(log.find(hub_->Url(p.path)), std::string::npos) << p.path;
  }
  EXPECT_NE(log.find("лицензия: CC-BY-4.0"), std::string::npos) << log;
}

// Three runs share one data folder: without a token, with a malformed one and with the right one.
// Each starts from what the previous run left.
TEST_F(InstallHubTest, SpeakersStopAtTheGatedFilesUntilTheTokenComes) {
  EXPECT_EQ(RunHere({"--dir", data_.path(), "--speakers"}), 1);
  EXPECT_NE(err_.str().find(setup::kErrHubAccess.text()), std::string::npos) << err_.str();
  const core::DataLayout data(data_.path());
  // The failure comes late: speech is complete and the open speaker files are in place, but the
  // package is not ready without the gated ones.
  EXPECT_TRUE(data.SpeechReady());
  EXPECT_TRUE(fs::exists(fs::path(data_.Join("diar/segmentation.onnx"))));
  // This file is made from the downloaded speaker network, which is not kept under its own name,
  // as the next check shows.
  EXPECT_TRUE(fs::exists(fs::path(data_.Join("diar/embedding.onnx"))));
  EXPECT_FALSE(fs::exists(fs::path(data_.Join("diar/voxceleb_resnet34_LM.onnx"))));
  EXPECT_FALSE(data.DiarReady());

  EXPECT_EQ(RunHere({"--dir", data_.path(), "--speakers", "--hf-token-stdin"}, "hf_bad token\n"),
            1);
  // This is the reason ReadToken gives, so the run ends before any download.
  EXPECT_NE(err_.str().find("неверный токен"), std::string::npos) << err_.str();

  // The "\r\n" ending matters: a "\r" left on the token would not match the header the hub
  // expects. Only the speaker package is still missing here.
  EXPECT_EQ(RunHere({"--dir", data_.path(), "--speakers", "--hf-token-stdin"},
                    std::string(kToken) + "\r\n"),
            0)
      << err_.str();
  EXPECT_TRUE(data.DiarReady());
  // Covers the requests of all three runs. The token goes to the hub, and following its redirect
  // must not carry the header on to the file server.
  for (const TestRequest& r : files_->Requests()) {
    EXPECT_EQ(r.Header("authorization"), "") << r.target;
  }
}

// The speakers' package from the hub with a token, the whole speaker
// network split on the way, then labels two people taking turns.
TEST_F(InstallHubTest, SpeakersInstalledWithATokenLabelTheTurns) {
  ASSERT_EQ(RunHere({"--dir", data_.path(), "--speakers", "--hf-token-stdin"},
                    std::string(kToken) + "\n"),
            0)
      << err_.str();
  const core::DataLayout data(data_.path());
  ASSERT_TRUE(data.DiarReady());
  // Only the split parts remain after the install, not the whole network.
  EXPECT_FALSE(fs::exists(fs::path(data_.Join("diar/voxceleb_resnet34_LM.onnx"))));

  const std::string wav = scratch_.Join("aba.wav");
  setup::WriteAll(wav, Wav(diarize::testing::Aba(19.5), 16000));
  std::string out, err;
  ASSERT_EQ(Transcribe({"--speakers", wav}, &out, &err), 0) << err;
  // There are three turns but only two speakers: the third turn must get the first label back, not
  // a new "Говорящий 3". The words repeat because the tiny model gives the same text for each
  // turn.
  EXPECT_EQ(out, "Говорящий 1: Привет мир\n\nГоворящий 2: Привет мир\n\nГоворящий 1: Привет мир\n");
  EXPECT_EQ(err.find("Разметка по говорящим"), std::string::npos) << err;
}

}  // namespace
}  // namespace host
