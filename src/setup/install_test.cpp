/*
 * Runs the installers against a loopback HTTPS server and a data folder made for the test, then
 * checks the files on disk, the error text and the requests the server saw. SetUp points the
 * package table at the server; a test packs small archives under files/, publishes their bytes at
 * a package's address and sets the digest to match, or not. A digest has to be taken after its
 * archive is written. Reports gather in reports_ and retry pauses in the fake clock, so a test can
 * also show that nothing was fetched or retried.
 */
#include "setup/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "base/clock_fake.h"
#include "core/config_layout.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

// A missing folder and an empty one both give an empty set. Names of subfolders and part files are
// included, so a comparison with the exact set also finds leftovers.
std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// One call of the progress callback, without its third argument.
struct Report {
  int64_t done, total;
};

// A data directory, a loopback server that serves named files, and a table
// whose addresses point at it.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    // The process id and the test's name keep runs side by side out of each other's folders. As
    // ids are reused, an old folder of the same name is still removed first.
    root_ = fs::temp_directory_path() /
            ("slogar-install-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "data");
    clock_.set_auto_advance(true);
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    http_ = win::NewHttp({TestServer::CaPem()});
    server_ = TestServer::Start(
        [this](const TestRequest& r) {
          TestReply reply = files_.Answer(r);
          // chunked_ is read for each request, so a test can switch it on after the server has
          // started. A chunked reply states no length.
          if (chunked_) reply.length = TestReply::Length::kChunked;
          return reply;
        },
        true);
    table_ = NativePackages({server_->Url("/ort"), server_->Url("/model"), server_->Url("/diar")});
  }
  void TearDown() override {
    // server_ is null when SetUp ended before starting it. Stopping here matters because files_
    // and chunked_, which the handler reads, are destroyed before server_.
    if (server_) server_->Stop();
    fs::remove_all(root_);
  }

  // Serves `bytes` at the package's address.
  void Publish(const Package& p, const std::string& bytes) { files_.Put(p.url, bytes); }
  // Writes an archive into files/ and returns its bytes.
  std::string MakeArchive(const std::string& name, TestFormat format,
                          const std::vector<TestEntry>& entries) {
    // An archive of the same name is overwritten, so a digest taken from the earlier one no longer
    // fits and has to be computed again.
    std::string path = File(name);
    WriteTestArchive(path, format, entries);
    return ReadAll(path);
  }
  std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }
  std::string Data() const { return (root_ / "data").string(); }
  Net MakeNet() { return Net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)}; }
  Progress Record() {
    // Appends without a lock, which relies on reports coming on the thread that called the
    // installer.
    return [this](int64_t d, int64_t t, double) { reports_.push_back({d, t}); };
  }

  fs::path root_;
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> server_;
  win::TestFiles files_;
  // Set by the test and read by the server's handler, hence atomic.
  std::atomic<bool> chunked_{false};
  Packages table_;
  std::vector<Report> reports_;
};

// This system's runtime archive (the native table's package): its format,
// what it holds, and the one file taken from it.
#ifdef _WIN32
constexpr TestFormat kOrtFormat = TestFormat::kZip;
// The name under files/ only. The download goes by the package's address, and messages use the
// package's own name.
const std::string kOrtArchive = "ort.zip";
const std::string kOrtLibrary = "onnxruntime.dll";
const std::vector<TestEntry> kOrtEntries = {
    {"onnxruntime-win-x64-1.20.1/include/onnxruntime_c_api.h", "header"},
    {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.dll", "the library"},
    {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.lib", "import library"},
};
#else
constexpr TestFormat kOrtFormat = TestFormat::kTarGz;
const std::string kOrtArchive = "ort.tgz";
const std::string kOrtLibrary = "libonnxruntime.so.1.20.1";
// The two links carry no bytes, just the name they point to. The installed folder must hold the
// library without them.
const std::vector<TestEntry> kOrtEntries = {
    {"onnxruntime-linux-x64-1.20.1/include/onnxruntime_c_api.h", "header"},
    {"onnxruntime-linux-x64-1.20.1/lib/libonnxruntime.so.1.20.1", "the library"},
    {"onnxruntime-linux-x64-1.20.1/lib/libonnxruntime.so", "", "libonnxruntime.so.1.20.1",
     TestEntry::kSymlink},
    {"onnxruntime-linux-x64-1.20.1/lib/libonnxruntime.so.1", "", "libonnxruntime.so.1.20.1",
     TestEntry::kSymlink},
};
#endif

TEST_F(InstallTest, OrtTakesTheLibraryOnlyAndOnlyWhenItsDigestMatches) {
  std::string archive = MakeArchive(kOrtArchive, kOrtFormat, kOrtEntries);
  Publish(table_.ort, archive);
  // As long as a real SHA-256 digest in hex, so it is the comparison that fails and not the form.
  table_.ort.sha256 = std::string(64, 'f');
  base::Error err = InstallOrt(MakeNet(), table_, Data(), nullptr, Record());
  EXPECT_EQ(err.text(), table_.ort.name +
                            " не прошёл проверку: файл повреждён "
                            "или подменён — скачайте его заново");
  EXPECT_TRUE(Files(root_ / "data" / "ort").empty());
  // An empty data folder means that neither the archive nor an "ort" folder stays behind, so the
  // next attempt starts with a new download.
  EXPECT_TRUE(Files(root_ / "data").empty());
  EXPECT_FALSE(core::DataLayout(Data()).RuntimeReady());

  table_.ort.sha256 = FileSha256(File(kOrtArchive));
  ASSERT_TRUE(InstallOrt(MakeNet(), table_, Data(), nullptr, Record()).ok());
  // With the right digest the library's folder is all that is left: the archive is deleted after
  // unpacking.
  EXPECT_EQ(Files(root_ / "data"), (std::set<std::string>{"ort"}));
  EXPECT_EQ(Files(root_ / "data" / "ort"), (std::set<std::string>{kOrtLibrary}));
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
  EXPECT_EQ(ReadAll(core::DataLayout(Data()).RuntimeLibrary()), "the library");
}

TEST_F(InstallTest, OrtZipFlavourUsesTheAnchor) {
  // Puts the Windows package into the table on any system, so the zip path is tested on Linux too.
  table_.ort = WindowsOrt(server_->Url("/ort"), false);
  std::string archive = MakeArchive("ort.zip", TestFormat::kZip,
                                    {{"onnxruntime-win-x64-1.20.1/README.md", "r"},
                                     {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.dll", "dll"},
                                     {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.pdb", "pdb"}});
  Publish(table_.ort, archive);
  table_.ort.sha256 = FileSha256(File("ort.zip"));
  ASSERT_TRUE(InstallOrt(MakeNet(), table_, Data(), nullptr, nullptr).ok());
  EXPECT_EQ(Files(root_ / "data" / "ort"), (std::set<std::string>{"onnxruntime.dll"}));
  EXPECT_FALSE(fs::exists(root_ / "data" / "ort.zip"));

  // An archive without the library is refused after unpacking.
  fs::remove_all(root_ / "data");
  archive = MakeArchive("ort.zip", TestFormat::kZip, {{"other/readme.txt", "r"}});
  Publish(table_.ort, archive);
  // The digest fits the new archive, so it passes the check and the refusal comes from what it
  // holds.
  table_.ort.sha256 = FileSha256(File("ort.zip"));
  // The data folder was deleted above, so the installer has to create it again as well.
  EXPECT_EQ(InstallOrt(MakeNet(), table_, Data(), nullptr, nullptr).text(),
            "в архиве onnxruntime не оказалось onnxruntime.dll");
  // The archive must go although its digest was right: left in place, it would be taken for a
  // finished download by the next run and fail the same way.
  EXPECT_FALSE(fs::exists(root_ / "data" / "ort.zip"));
}

TEST_F(InstallTest, PackagesThatCannotBeFetchedFailAtOnce) {
  Packages table = table_;
  // The runtime is code, so a missing digest stops the install before any request; data packages
  // may do without one.
  table.ort.sha256.clear();
  EXPECT_EQ(InstallOrt(MakeNet(), table, Data(), nullptr, nullptr).text(),
            "для «" + table.ort.name + "» нет контрольной суммы — установка невозможна");
  // Files of the public sets without an address, and the mirror's archive
  // without a base.
  Packages no_base = NativePackages({});
  // The public sets have built-in addresses even when no base is given, so they are cleared by
  // hand to reach the error.
  for (Package& p : no_base.speech) p.url.clear();
  for (Package& p : no_base.diar) p.url.clear();
  EXPECT_TRUE(InstallGigaAm(MakeNet(), no_base, Data(), nullptr, Record()).Is(kErrNoBase));
  EXPECT_TRUE(InstallDiar(MakeNet(), no_base, Data(), nullptr, nullptr).Is(kErrNoBase));
  // Without a set of files InstallGigaAm turns to the mirror's archive, which has no address
  // because its base is empty.
  no_base.speech.clear();
  EXPECT_TRUE(InstallGigaAm(MakeNet(), no_base, Data(), nullptr, Record()).Is(kErrNoBase));
  // No request and no pause: the missing address is noticed before the network is touched and is
  // not treated as a failure worth retrying.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(InstallTest, GigaAmWithoutLengthShowsTheExpectedTotal) {
  std::vector<TestEntry> entries;
  std::set<std::string> names;
  for (const core::PackageFile& f : core::kSpeechFiles) {
    names.emplace(f.name);
    entries.push_back({"gigaam/" + std::string(f.name), "data of " + std::string(f.name)});
  }
  // An entry that is not a model file; names leaves it out, so the comparison below fails if it
  // gets unpacked.
  entries.push_back({"gigaam/README", "not wanted"});
  Publish(table_.gigaam, MakeArchive("g.tar.gz", TestFormat::kTarGz, entries));
  // Without a length from the server the total has to come from the table.
  chunked_ = true;
  ASSERT_TRUE(InstallGigaAm(MakeNet(), table_, Data(), nullptr, Record()).ok());
  ASSERT_FALSE(reports_.empty());
  // The archive made here is tiny; 213000000 is the package's expected size, and it stays the
  // total to the last report.
  for (const Report& r : reports_) EXPECT_EQ(r.total, 213000000);
  EXPECT_EQ(Files(root_ / "data" / "gigaam"), names);
  EXPECT_FALSE(fs::exists(root_ / "data" / "gigaam.tar.gz"));
  EXPECT_TRUE(core::DataLayout(Data()).SpeechReady());
}

TEST_F(InstallTest, DiarDownloadsOnlyTheMissingFiles) {
  fs::create_directories(root_ / "data" / "diar");
  int64_t present = 0;
  for (size_t i = 0; i < core::kDiarFiles.size(); ++i) {
    const Package& p = table_.diar[i];
    // All five files are published, so the two requests counted below come from the installer's
    // choice and not from what the server has.
    Publish(p, "content of " + p.name);
    if (i < 3) {
      WriteAll((root_ / "data" / "diar" / p.name).string(), "old");
      // Counts the size in the table, not the three bytes of "old", as the installer does for
      // files it finds in place.
      present += p.size;
    }
  }
  EXPECT_FALSE(core::DataLayout(Data()).DiarReady());
  ASSERT_TRUE(InstallDiar(MakeNet(), table_, Data(), nullptr, Record()).ok());
  EXPECT_TRUE(core::DataLayout(Data()).DiarReady());
  EXPECT_EQ(server_->Requests().size(), 2u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_GT(reports_.front().done, present);
  // The first file fetched is plda.npz, whose body "content of plda.npz" has 19 bytes, so the
  // first report is at most present + 19; 30 leaves a little room.
  EXPECT_LE(reports_.front().done, present + 30);
  // The total covers the whole set, including the files that were there already.
  for (const Report& r : reports_) EXPECT_EQ(r.total, core::kDiarBytes);
  EXPECT_EQ(ReadAll((root_ / "data" / "diar" / "plda.npz").string()), "content of plda.npz");
  // These packages have no digest set, so a file that is present is kept whatever it contains.
  EXPECT_EQ(ReadAll((root_ / "data" / "diar" / "segmentation.onnx").string()), "old");
  EXPECT_TRUE(Sources(table_, Data()).size() == 2u);  // the runtime and the speech model
}

// A run killed while it unpacked leaves the complete archive: the next
// install unpacks it without downloading it again, unless its known digest
// no longer matches.
// The speech model's file names, in the recogniser's order.
std::vector<std::string> SpeechNames() {
  std::vector<std::string> names;
  for (const core::PackageFile& f : core::kSpeechFiles) names.emplace_back(f.name);
  return names;
}

TEST_F(InstallTest, ArchiveLeftByAKilledRunIsUnpackedWithoutANewDownload) {
  std::vector<TestEntry> entries;
  for (const std::string& f : SpeechNames()) entries.push_back({"gigaam/" + f, "data of " + f});
  const std::string speech = MakeArchive("g.tar.gz", TestFormat::kTarGz, entries);
  Publish(table_.gigaam, speech);
  // This is the name the installer downloads to, so a full archive here looks like a finished
  // download.
  WriteAll((root_ / "data" / "gigaam.tar.gz").string(), speech);
  fs::create_directories(root_ / "data" / "gigaam");
  // A file cut short by the killed run. It has to be overwritten with the archive's version, not
  // kept because it exists.
  WriteAll((root_ / "data" / "gigaam" / SpeechNames()[0]).string(), "half");
  ASSERT_TRUE(InstallGigaAm(MakeNet(), table_, Data(), nullptr, nullptr).ok());
  EXPECT_TRUE(core::DataLayout(Data()).SpeechReady());
  EXPECT_EQ(ReadAll((root_ / "data" / "gigaam" / SpeechNames()[0]).string()),
            "data of " + SpeechNames()[0]);
  // The server could have delivered the archive, so an empty list shows that the one on disk was
  // used.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(fs::exists(root_ / "data" / "gigaam.tar.gz")) << "removed once unpacked";

  const std::string ort = MakeArchive(kOrtArchive, kOrtFormat, kOrtEntries);
  Publish(table_.ort, ort);
  table_.ort.sha256 = FileSha256(File(kOrtArchive));
  // The added bytes break the known digest, so this archive is dropped and fetched again: the one
  // request counted below.
  WriteAll((root_ / "data" / table_.ort.temp).string(), ort + "changed since");
  ASSERT_TRUE(InstallOrt(MakeNet(), table_, Data(), nullptr, nullptr).ok());
  EXPECT_EQ(server_->Requests().size(), 1u) << "a changed archive is fetched anew";
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
  fs::remove_all(root_ / "data" / "ort");
  // Now the archive on disk matches its digest. The request count runs over the whole test, so it
  // has to stay at 1.
  WriteAll((root_ / "data" / table_.ort.temp).string(), ort);
  ASSERT_TRUE(InstallOrt(MakeNet(), table_, Data(), nullptr, nullptr).ok());
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
}

// A speech archive whose model entries are skipped (links, names outside
// the folder) or empty does not install: the message names what is missing,
// in the model's order, from the network and from a file alike.
TEST_F(InstallTest, SpeechArchiveWithoutEveryModelFileFails) {
  const std::vector<std::string> f = SpeechNames();
  // Two entries are good, f[0] and f[4]. f[1] is a link out of the folder, f[2] climbs out with
  // "..", and f[3] is empty, so these three must be reported as missing.
  const std::vector<TestEntry> entries = {
      {"gigaam/" + f[0], "yaml"},   {"gigaam/" + f[1], "", "/etc/passwd", TestEntry::kSymlink},
      {"../" + f[2], "escaped"},    {"gigaam/" + f[3], ""},
      {"gigaam/" + f[4], "tokens"},
  };
  // The archive gets the package's own name because it has no digest set: InstallFromFiles can
  // then recognise it by name alone.
  const std::string archive = MakeArchive(table_.gigaam.name, TestFormat::kTarGz, entries);
  Publish(table_.gigaam, archive);
  const std::string want =
      "нет файлов модели распознавания: [" + f[1] + " " + f[2] + " " + f[3] + "]";
  EXPECT_EQ(InstallGigaAm(MakeNet(), table_, Data(), nullptr, nullptr).text(), want);
  // Clears whatever the first attempt unpacked, so the second route has to find the same three
  // files missing by itself.
  fs::remove_all(root_ / "data");
  EXPECT_EQ(InstallFromFiles(table_, Data(), {File(table_.gigaam.name)}, nullptr, nullptr).text(),
            want);
  EXPECT_FALSE(core::DataLayout(Data()).SpeechReady());
}

TEST_F(InstallTest, FromFilesRecognisesPackagesWhateverTheirNames) {
  std::string ort = MakeArchive(kOrtArchive, kOrtFormat, kOrtEntries);
  table_.ort.sha256 = FileSha256(File(kOrtArchive));
  WriteAll(File("runtime (1).tgz"), ort);
  // A data file with a known digest is found under any name; one without a
  // digest by its name and size.
  WriteAll(File("embedding (1).onnx"), "embedding");
  // Index 1 is embedding.onnx. Its digest is set from the renamed file, so the content identifies
  // it.
  table_.diar[1].sha256 = FileSha256(File("embedding (1).onnx"));
  // Filled to exactly the size in the table, since name and size together stand in for the digest
  // this package lacks.
  std::string plda(static_cast<size_t>(table_.diar[3].size), 'p');
  WriteAll(File("plda.npz"), plda);
  WriteAll(File("xvec_transform.npz"), "wrong size");
  WriteAll(File("notes.txt"), "foreign");
  // The package's real name with bytes that do not fit its digest: this must be reported as
  // damaged, not as a foreign file.
  WriteAll(File(table_.ort.name), ort + "tampered");

  struct Case {
    std::string file;
    std::string error;
  };
  // An empty error means success; otherwise it is the start of the message. The cases share one
  // data folder, and what they installed together is checked after the loop.
  const Case cases[] = {
      {"runtime (1).tgz", ""},
      {"embedding (1).onnx", ""},
      {"plda.npz", ""},
      {"xvec_transform.npz", "«xvec_transform.npz» — не файл из пакетов программы"},
      {"notes.txt", "«notes.txt» — не файл из пакетов программы"},
      {table_.ort.name,
       table_.ort.name + " не прошёл проверку: файл повреждён или подменён — скачайте его заново"},
      {"absent.onnx", "не удалось прочитать «absent.onnx»: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    base::Error err = InstallFromFiles(table_, Data(), {File(c.file)}, nullptr, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      // Compares the start only, as the message for the absent file goes on with the system's
      // reason.
      EXPECT_EQ(err.text().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(fs::exists(File(c.file)), c.file != "absent.onnx");  // the user's file stays
  }
  EXPECT_TRUE(core::DataLayout(Data()).RuntimeReady());
  EXPECT_EQ(Files(root_ / "data" / "ort"), (std::set<std::string>{kOrtLibrary}));
  EXPECT_EQ(Files(root_ / "data" / "diar"), (std::set<std::string>{"embedding.onnx", "plda.npz"}));
  EXPECT_TRUE(ReadAll((root_ / "data" / "diar" / "plda.npz").string()) == plda);
  EXPECT_TRUE(server_->Requests().empty());

  std::vector<Source> sources = Sources(table_, Data());
  std::vector<std::string> names;
  for (const Source& s : sources) names.push_back(s.name);
  // The runtime, embedding.onnx and plda.npz were installed above and are left out. The rest come
  // in table order: the speech archive, then the diarization files.
  EXPECT_EQ(names, (std::vector<std::string>{"gigaam-v3-onnx-int8.tar.gz", "segmentation.onnx",
                                             "embedding_head.npz", "xvec_transform.npz"}));
  // Entry 0 is the speech archive, so entry 1 is the first diarization file.
  EXPECT_EQ(sources[1].url, table_.diar[0].url);
}

}  // namespace
}  // namespace setup
