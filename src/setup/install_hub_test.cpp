// The model sets from their public sources, against a loopback "hub" that
// answers every file with a redirect to a second server (as the Hugging Face
// hub sends downloads to its file servers); only the file server has the
// files and honours ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "base/clock_fake.h"
#include "core/config_layout.h"
#include "setup/install.h"
#include "setup/sources.h"
#include "setup/speaker_split.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

// Hub() accepts this token alone for gated files.
constexpr char kToken[] = "hf_GoodToken123";
// A generated speaker network of the export's form (the diarization fixtures).
const std::string kSpeakerNet = SLOGAR_BINARY_DIR "/fixtures/diarize/full/resnet_gemm.onnx";

// A folder that does not exist gives an empty set, just like an empty folder. Part files are
// listed too, so comparing whole sets also catches leftovers.
std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Bytes that differ for every file and offset.
std::string StandIn(const std::string& name, size_t n) {
  std::string s(n, '\0');
  // The name enters through its length: for 16 characters the bytes start 112, 243, 118. The i /
  // 97 term keeps the pattern from repeating every 256 bytes (offset 256 gives 114, not 112), so
  // data resumed at a wrong offset does not match.
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + name.size() * 7 + i / 97) & 0xff);
  return s;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    root_ = fs::temp_directory_path() /
            ("slogar-hub-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A killed run may have left its folder, and files in it would count as already installed.
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    clock_.set_auto_advance(true);
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    http_ = win::NewHttp({TestServer::CaPem()});
    // The file server starts first because the hub's redirects are built from its address.
    files_ = TestServer::Start([this](const TestRequest& r) { return FileServer(r); }, true);
    hub_ = TestServer::Start([this](const TestRequest& r) { return Hub(r); }, true);

    // With empty bases the table lists the speech model as its set of public files, not as a
    // mirror's archive. Their addresses are replaced by Publish below.
    table_ = NativePackages({"", "", ""});
    table_.hub = hub_->Url("");
    for (auto* set : {&table_.speech, &table_.diar}) {
      for (Package& p : *set) {
        // This package is split after its download, so it has to be a real network; the others are
        // only checked and stored, and generated bytes will do.
        if (p.split) {
          Publish(&p, ReadAll(kSpeakerNet));
          continue;
        }
        const std::string bytes =
            StandIn(p.name, p.name == "v3_e2e_rnnt_encoder.onnx" ? 300000 : 2000);
        Publish(&p, bytes);
      }
    }
  }
  void TearDown() override {
    // The hub goes first, as its handler uses files_. Either pointer is null if SetUp ended early.
    if (hub_) hub_->Stop();
    if (files_) files_->Stop();
    fs::remove_all(root_);
  }

  // Serves `bytes` at the file server under the package's path on the hub,
  // and makes the package's size and digest those of `bytes`.
  void Publish(Package* p, const std::string& bytes) {
    const std::string path = "/" + p->name;
    p->url = hub_->Url(path);
    p->size = static_cast<int64_t>(bytes.size());
    // The copy under files/ is the reference that tests compare installed files with, even after
    // they change what the server sends.
    WriteAll(File(p->name), bytes);
    p->sha256 = FileSha256(File(p->name));
    // Tests that want a bad download call store_.Put on this path directly, which leaves the size
    // and digest in the table as they were.
    store_.Put(path, bytes);
  }
  TestReply Hub(const TestRequest& r) {
    const Package* p = Find(r.target);
    TestReply reply;
    if (p == nullptr) {
      reply.status = 404;
      return reply;
    }
    // Without the header the answer is 401, with a wrong token 403. A gated file with the right
    // token is redirected like the rest.
    if (p->gated && r.Header("authorization") != std::string("Bearer ") + kToken) {
      reply.status = r.Header("authorization").empty() ? 401 : 403;
      return reply;
    }
    reply.status = 302;
    // The query marks an address given out by the hub; FileServer drops it before the lookup, and
    // tests use the "?" to find the end of the name.
    reply.headers.emplace_back("Location", files_->Url(r.target + "?signed=1"));
    return reply;
  }
  TestReply FileServer(const TestRequest& r) {
    TestRequest plain = r;
    plain.target = r.target.substr(0, r.target.find('?'));
    TestReply reply = store_.Answer(plain);
    // Handlers run on the server's side while the test sets cut_ from its own thread, hence the
    // lock.
    std::lock_guard lock(mu_);
    if (cut_ == plain.target && reply.body.size() > 1000) {
      // Cleared at once, so the cut happens a single time and the resumed request gets its whole
      // answer. With 300000 bytes the cut falls after 100000. An empty cut_ matches nothing, since
      // a target starts with "/".
      cut_.clear();
      reply.cut_after = static_cast<int64_t>(reply.body.size() / 3);
    }
    return reply;
  }
  // The hub's handler reads table_ here without a lock, so a test may change the table only while
  // no install is running.
  const Package* Find(const std::string& target) const {
    for (const auto* set : {&table_.speech, &table_.diar}) {
      for (const Package& p : *set) {
        if ("/" + p.name == target) return &p;
      }
    }
    return nullptr;
  }

  std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }
  std::string Data() const { return (root_ / "data").string(); }
  fs::path Speech() const { return root_ / "data" / "gigaam"; }
  fs::path Diar() const { return root_ / "data" / "diar"; }
  Net MakeNet() { return Net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)}; }
  Progress Record() {
    // Nothing guards reports_: this relies on progress being reported on the thread that runs the
    // installer.
    return [this](int64_t d, int64_t t, double) { reports_.push_back({d, t}); };
  }
  int64_t SpeechTotal() const { return SpeechBytes(table_); }

  fs::path root_;
  base::FakeClock clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> files_;
  std::unique_ptr<TestServer> hub_;
  win::TestFiles store_;
  std::mutex mu_;
  std::string cut_;  // guarded by mu_: the path whose next answer is cut
  Packages table_;
  std::vector<std::pair<int64_t, int64_t>> reports_;
};

TEST_F(HubTest, SpeechSetFollowsTheHubAndResumesAcrossTheRedirect) {
  {
    // The inner block releases the lock before the install starts; FileServer takes the same mutex
    // and would otherwise block the download.
    std::lock_guard lock(mu_);
    cut_ = "/v3_e2e_rnnt_encoder.onnx";
  }
  base::Error err = InstallGigaAm(MakeNet(), table_, Data(), nullptr, Record());
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(core::DataLayout(Data()).SpeechReady());
  for (const Package& p : table_.speech) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes of binary data.
    EXPECT_TRUE(ReadAll((Speech() / p.name).string()) == ReadAll(File(p.name))) << p.name;
  }
  EXPECT_EQ(Files(Speech()).count("v3_e2e_rnnt_encoder.onnx.part"), 0u);

  // The resumed attempt asked the hub for the rest, and the range reached the
  // file server through the redirect.
  const std::string rest = "bytes=" + std::to_string(100000) + "-";
  std::vector<std::string> hub_ranges, file_ranges;
  for (const TestRequest& r : hub_->Requests()) {
    if (r.target == "/v3_e2e_rnnt_encoder.onnx") hub_ranges.push_back(r.Header("range"));
  }
  for (const TestRequest& r : files_->Requests()) {
    if (r.target.rfind("/v3_e2e_rnnt_encoder.onnx?", 0) == 0) {
      file_ranges.push_back(r.Header("range"));
    }
  }
  // An absent header reads as "". The first request has no range; after the cut at 300000 / 3 the
  // second asks for "bytes=100000-", at the hub and at the file server alike.
  EXPECT_EQ(hub_ranges, (std::vector<std::string>{"", rest}));
  EXPECT_EQ(file_ranges, (std::vector<std::string>{"", rest}));

  // One progress over the whole set, ending at its total.
  ASSERT_FALSE(reports_.empty());
  for (const auto& [done, total] : reports_) {
    EXPECT_EQ(total, SpeechTotal());
    EXPECT_LE(done, total);
  }
  // The 100000 bytes that came before the cut are counted once: counted again on resuming, they
  // would push the sum past the total.
  EXPECT_EQ(reports_.back().first, SpeechTotal());

  // The record of sources lies beside the files, naming every address.
  const std::string record = ReadAll((Speech() / "SOURCES.txt").string());
  EXPECT_EQ(record, table_.speech_record);
  // The record names the built-in public addresses, although the table's own addresses were
  // pointed at the loopback hub by Publish.
  for (const PublicFile& f : BuiltinSources().speech) {
    EXPECT_NE(record.find(f.url), std::string::npos) << f.url;
  }
  EXPECT_NE(record.find("MIT"), std::string::npos);
}

TEST_F(HubTest, PresentFilesAreKeptWhenTheyMatch) {
  fs::create_directories(Speech());
  int64_t present = 0;
  for (size_t i = 0; i < 3; ++i) {
    const Package& p = table_.speech[i];
    fs::copy_file(File(p.name), Speech() / p.name);
    present += p.size;
  }
  // A fourth file is there but is not the published one.
  WriteAll((Speech() / table_.speech[3].name).string(), "old");

  // The three matching files are kept. The fourth has the right name, but "old" fits neither its
  // size nor its digest, so it is fetched again along with the absent fifth.
  ASSERT_TRUE(InstallGigaAm(MakeNet(), table_, Data(), nullptr, Record()).ok());
  std::vector<std::string> fetched;
  for (const TestRequest& r : files_->Requests())
    fetched.push_back(r.target.substr(1, r.target.find('?') - 1));
  EXPECT_EQ(fetched, (std::vector<std::string>{table_.speech[3].name, table_.speech[4].name}));
  ASSERT_FALSE(reports_.empty());
  // The kept files count as done from the start, so even the first report lies above their sum.
  EXPECT_GT(reports_.front().first, present);
  EXPECT_TRUE(ReadAll((Speech() / table_.speech[3].name).string()) ==
              ReadAll(File(table_.speech[3].name)));
}

TEST_F(HubTest, TamperedFileIsRefusedByName) {
  Package& decoder = table_.speech[2];
  std::string bytes = ReadAll(File(decoder.name));
  bytes[bytes.size() / 2] ^= 1;
  // The flipped bit leaves the size as it was, and the table keeps the digest of the good bytes,
  // so the digest check has to catch this.
  store_.Put("/" + decoder.name, bytes);

  base::Error err = InstallGigaAm(MakeNet(), table_, Data(), nullptr, Record());
  EXPECT_EQ(err.text(),
            "v3_e2e_rnnt_decoder.onnx: контрольная сумма не совпала — файл не установлен");
  // The files ahead of the decoder stay and those after it are not there: the work ends at the
  // first file that fails.
  EXPECT_EQ(Files(Speech()),
            (std::set<std::string>{"v3_e2e_rnnt.yaml", "v3_e2e_rnnt_encoder.onnx"}));
  EXPECT_FALSE(core::DataLayout(Data()).SpeechReady());

  // A server that sends more than the file can hold is stopped at the size.
  store_.Put("/" + decoder.name, ReadAll(File(decoder.name)) + std::string(5000, 'x'));
  // The server now offers 7000 bytes for a file of 2000. The two files already installed are kept,
  // so the decoder comes first.
  err = InstallGigaAm(MakeNet(), table_, Data(), nullptr, Record());
  EXPECT_EQ(err.text(),
            "v3_e2e_rnnt_decoder.onnx: контрольная сумма не совпала — файл не установлен");
  EXPECT_EQ(Files(Speech()).count("v3_e2e_rnnt_decoder.onnx.part"), 0u);
  EXPECT_TRUE(clock_.sleeps().empty());  // never retried
}

TEST_F(HubTest, GatedFilesNeedTheTokenWhichNeverLeavesTheHub) {
  struct Case {
    const char* name;
    std::string token;
    std::string error;
    bool asks_hub;  // a gated file is requested at all
  };
  // The last two tokens cannot go into a header as they are (a line break would begin a header of
  // its own), so they are turned down before a gated file is requested.
  const Case cases[] = {
      {"no token", "", kErrHubAccess.text(), false},
      {"wrong token", "hf_Wrong", kErrHubAccess.text(), true},
      {"newline", "hf_Good\nX-Evil: 1", "неверный токен", false},
      {"non-ASCII", "hf_токен", "неверный токен", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "data");
    // The server's list of requests grows through all cases; this index marks where the current
    // case begins.
    size_t hub_before = hub_->Requests().size();
    base::Error err = InstallDiar(MakeNet(), table_, Data(), nullptr, nullptr, c.token);
    EXPECT_EQ(err.text(), c.error);
    // The files without a gate are installed for the next try (the speaker
    // network split, its full file gone); no part files.
    EXPECT_EQ(Files(Diar()),
              (std::set<std::string>{"segmentation.onnx", "embedding.onnx", "embedding_head.npz"}));
    bool gated_asked = false;
    std::vector<TestRequest> hub = hub_->Requests();
    for (size_t i = hub_before; i < hub.size(); ++i) {
      if (hub[i].target == "/plda.npz" || hub[i].target == "/xvec_transform.npz") {
        gated_asked = true;
      }
    }
    EXPECT_EQ(gated_asked, c.asks_hub);
  }
  EXPECT_TRUE(clock_.sleeps().empty());  // a refusal is final

  // The data folder still holds the three open files from the last case, so the right token should
  // cost two downloads.
  const size_t fetched = files_->Requests().size();
  base::Error err = InstallDiar(MakeNet(), table_, Data(), nullptr, nullptr, kToken);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(core::DataLayout(Data()).DiarReady());
  EXPECT_EQ(Files(Diar()),
            (std::set<std::string>{"segmentation.onnx", "embedding.onnx", "embedding_head.npz",
                                   "plda.npz", "xvec_transform.npz", "SOURCES.txt"}));
  EXPECT_EQ(files_->Requests().size(), fetched + 2);  // only the two gated files
  // The installed trunk and head are the split of the published network.
  ASSERT_TRUE(SplitSpeakerModel(kSpeakerNet, File("trunk.onnx"), File("head.npz")).ok());
  // Splitting the same network again has to give identical bytes, so the splitter must not write
  // anything that varies between runs, such as a time.
  EXPECT_TRUE(ReadAll((Diar() / "embedding.onnx").string()) == ReadAll(File("trunk.onnx")));
  EXPECT_TRUE(ReadAll((Diar() / "embedding_head.npz").string()) == ReadAll(File("head.npz")));
  bool hub_saw_token = false;
  for (const TestRequest& r : hub_->Requests()) {
    if (r.Header("authorization") == std::string("Bearer ") + kToken) hub_saw_token = true;
    // The token was given to InstallDiar, yet a file without a gate is requested without it.
    if (r.target == "/segmentation.onnx") {
      EXPECT_EQ(r.Header("authorization"), "");
    }
  }
  EXPECT_TRUE(hub_saw_token);
  for (const TestRequest& r : files_->Requests()) {
    EXPECT_EQ(r.Header("authorization"), "") << r.target;
  }
  // The record appears once the set is complete; after the refused attempts above the folder did
  // not have it.
  const std::string record = ReadAll((Diar() / "SOURCES.txt").string());
  EXPECT_NE(record.find("CC-BY-4.0"), std::string::npos);
  EXPECT_NE(record.find("сеть разделена на ствол и голову"), std::string::npos);
}

TEST_F(HubTest, SpeakerNetworkThatCannotBeSplitInstallsNothing) {
  table_ = NativePackages({"", "", ""});
  table_.hub = hub_->Url("");
  Package& speaker = table_.diar[1];
  ASSERT_TRUE(speaker.split);
  // Publish also sets the size and digest to fit these bytes, so the download passes its checks
  // and the failure comes from the split.
  Publish(&speaker, "not an ONNX model");
  // The list copies speaker before the vector drops its old elements. The reference must not be
  // used after this.
  table_.diar = {speaker};
  base::Error err = InstallDiar(MakeNet(), table_, Data(), nullptr, nullptr);
  // Only the start is compared; the splitter's own reason follows it.
  EXPECT_EQ(err.text().rfind("не удалось подготовить сеть говорящих: ", 0), 0u) << err.text();
  // Neither the downloaded network nor a half-made trunk or head may remain.
  EXPECT_TRUE(Files(Diar()).empty());
  EXPECT_FALSE(core::DataLayout(Data()).DiarReady());
}

}  // namespace
}  // namespace setup
