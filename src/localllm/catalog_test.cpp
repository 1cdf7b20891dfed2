/*
 * Exercises the catalogue from the bottom up: the file name filter, the parser that relies on it,
 * the built-in list, the address builder and then refreshes against a local test server. In the
 * refresh tests a test fills `reply_` first, the server's handler hands it out, and
 * Catalog::Refresh carries it into the list and the file under `dir_`. The error, `count`, the
 * list and the file's bytes are checked together, because a failed refresh may change none of the
 * last three.
 */
#include "localllm/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/path.h"
#include "win/http_testserver.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

TEST(ValidModelFileName, Table) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The length limit counts the extension and is inclusive: 195 letters plus the 5 bytes of
  // ".gguf" make 200 and pass, 196 make 201 and fail. Device names are refused even with the right
  // extension, since Windows reserves them whatever follows the dot.
  const Case cases[] = {
      {"Qwen3-4B-Instruct-2507-Q4_K_M.gguf", true},
      {"model.GGUF", true},
      {"модель.gguf", true},
      {"x%2F..%2Fevil.gguf", true},  // taken as it stands, never decoded
      {std::string(195, 'a') + ".gguf", true},
      {std::string(196, 'a') + ".gguf", false},
      {".gguf", false},
      {".hidden.gguf", false},
      {"model.bin", false},
      {"model.gguf.part", false},
      {"a\\..\\evil.gguf", false},
      {"a/evil.gguf", false},
      {"..\\evil.gguf", false},
      {"x:y.gguf", false},
      {"C:evil.gguf", false},
      {"CON.gguf", false},
      {"com1.gguf", false},
      {"tab\t.gguf", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidModelFileName(c.name), c.ok);
  }
}

TEST(ParseCatalog, EntriesSurviveOnlyWhole) {
  struct Case {
    const char* what;
    std::string entry;
    bool kept;
  };
  // Left without braces so that a row can append one more member and have that member alone decide
  // the outcome.
  const std::string good = R"("id": "m", "file": "m.gguf", "url": "https://h/m.gguf")";
  const Case cases[] = {
      {"a plain entry", "{" + good + "}", true},
      {"with the extras", "{" + good + R"(, "tier": "x", "size_gb": 2, "default": true})", true},
      {"no id", R"({"id": "", "file": "m.gguf", "url": "https://h/m.gguf"})", false},
      {"plain http", R"({"id": "m", "file": "m.gguf", "url": "http://h/m.gguf"})", false},
      {"another scheme", R"({"id": "m", "file": "m.gguf", "url": "ftp://h/m.gguf"})", false},
      {"not gguf", R"({"id": "m", "file": "m.bin", "url": "https://h/m.bin"})", false},
      {"a slash", R"({"id": "m", "file": "a/m.gguf", "url": "https://h/m.gguf"})", false},
      {"a backslash", R"({"id": "m", "file": "a\\m.gguf", "url": "https://h/m.gguf"})", false},
      {"a device name", R"({"id": "m", "file": "NUL.gguf", "url": "https://h/m.gguf"})", false},
      {"id of a wrong type", R"({"id": 5, "file": "m.gguf", "url": "https://h/m.gguf"})", false},
      {"size as text", "{" + good + R"(, "size_gb": "2"})", false},
      {"default as text", "{" + good + R"(, "default": "yes"})", false},
      {"not an object", R"("m.gguf")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One entry per text, so a size of 1 or 0 says whether that entry survived. The extra
    // `_comment` must not spoil the catalogue.
    std::vector<Model> models = ParseCatalog(R"({"_comment": "x", "models": [)" + c.entry + "]}");
    EXPECT_EQ(models.size(), c.kept ? 1u : 0u);
  }
  for (const char* text : {"", "[]", "{}", R"({"models": {}})", "не JSON", R"({"models": [)"})
    EXPECT_TRUE(ParseCatalog(text).empty()) << text;
  // Each member differs from its default in Model, so the comparison below also catches one that
  // the parser forgets to read.
  std::vector<Model> full = ParseCatalog(
      R"({"models": [{"id": "a", "name": "A", "vendor": "V", "about": "о", "file": "A.gguf",
      "url": "https://h/A.gguf", "size_gb": 1.5, "ram_gb": 4, "speed": "быстрая", "default": true}]})");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0],
            (Model{"a", "A", "V", "о", "A.gguf", "https://h/A.gguf", 1.5, 4, "быстрая", true}));
}

TEST(EmbeddedCatalog, ThirteenHubModelsWithOneDefault) {
  const std::vector<Model>& c = EmbeddedCatalog();
  ASSERT_EQ(c.size(), 13u);
  EXPECT_EQ(c.front().id, "gigachat3.1-10b");
  EXPECT_EQ(c.front().url,
            "https://huggingface.co/ai-sage/GigaChat3.1-10B-A1.8B-GGUF/resolve/main/"
            "GigaChat3.1-10B-A1.8B-q4_K_M.gguf");
  EXPECT_EQ(c.back().id, "mistral-small-3.2-24b");
  std::set<std::string> ids;
  int defaults = 0;
  for (const Model& m : c) {
    SCOPED_TRACE(m.id);
    ids.insert(m.id);
    defaults += m.is_default;
    EXPECT_TRUE(ValidModelFileName(m.file));
    // The local name has to equal the last element of the address, so the file on disk is called
    // what the hub calls it.
    EXPECT_TRUE(m.url.ends_with("/resolve/main/" + m.file));
    EXPECT_FALSE(m.about.empty());
    EXPECT_GT(m.ram_gb, m.size_gb);
    EXPECT_TRUE(m.speed == "быстрая" || m.speed == "средняя" || m.speed == "медленная");
  }
  // Thirteen distinct ids from thirteen entries: no duplicate, so ByID has one possible answer for
  // each.
  EXPECT_EQ(ids.size(), 13u);
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(c.front().is_default);
}

TEST(CatalogAddress, FromTheSiteBase) {
  EXPECT_EQ(CatalogAddress("https://slogar.example"), "https://slogar.example/slogar/models.json");
  // Outer spaces and both trailing slashes go before the path is joined on. A base of spaces alone
  // counts as empty and gives an empty address, which Refresh reports as kErrNoSiteBase.
  EXPECT_EQ(CatalogAddress(" https://slogar.example// "),
            "https://slogar.example/slogar/models.json");
  EXPECT_EQ(CatalogAddress(""), "");
  EXPECT_EQ(CatalogAddress("  "), "");
}

class CatalogRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    // The path repeats when the seed and test name do, so leftovers of an earlier run are removed
    // first. The folder is not created here: Refresh has to manage without it.
    dir_ = fs::temp_directory_path() /
           ("slogar-catalog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The handler reads `reply_` at the time of each request, so a test changes the answer by
    // assigning to it before calling Refresh.
    server_ = win::TestServer::Start([this](const win::TestRequest&) { return reply_; }, false);
    http_ = win::NewHttp();
  }
  void TearDown() override {
    server_->Stop();
    fs::remove_all(dir_);
  }
  std::string dir() const { return base::PathToUtf8(dir_); }
  std::string File() const {
    // Binary mode keeps Windows from translating line ends, which would hide a changed byte. A
    // missing file reads as an empty string.
    std::ifstream in(dir_ / "models-catalog.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  win::TestReply reply_;
  std::unique_ptr<win::TestServer> server_;
  std::unique_ptr<win::Http> http_;
};

// One usable entry and one refused for its ".bin" name, so a refresh counts 1. The line breaks and
// the unread `tier` would be lost if the list were written out again instead of the body.
const std::string kSiteCatalog =
    "{\"models\": [\n {\"id\": \"site\", \"file\": \"Site.gguf\", \"url\": "
    "\"https://h/Site.gguf\", \"tier\": 1},\n {\"id\": \"bad\", \"file\": \"x.bin\", \"url\": "
    "\"https://h/x.bin\"}\n]}\n";

TEST_F(CatalogRefresh, KeepsTheBodyAsReceivedAndTheListAfterFailures) {
  Catalog catalog(dir());
  EXPECT_EQ(catalog.Models(), EmbeddedCatalog());
  int count = 0;
  reply_.body = kSiteCatalog;
  base::Error err = catalog.Refresh(*http_, server_->Url("/slogar/models.json"), &count);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(File(), kSiteCatalog);
  ASSERT_TRUE(catalog.ByID("site").has_value());
  EXPECT_FALSE(catalog.ByID("gigachat3.1-10b").has_value());
  EXPECT_EQ(Catalog(dir()).Models(), catalog.Models());  // the next run starts from the file

  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string message;
  };
  // Where possible a row has a single reason to fail. The 500 carries a good catalogue, and the
  // oversized body holds a usable entry: its padding alone is 1048576 bytes, the whole limit, so
  // the JSON around it goes over.
  const Case cases[] = {
      {"a server error", 500, kSiteCatalog, "сайт ответил 500"},
      {"not JSON", 200, "<html>", "в каталоге на сайте нет моделей"},
      {"no usable entry", 200, R"({"models": [{"id": "x", "file": "x.bin"}]})",
       "в каталоге на сайте нет моделей"},
      {"over 1 MiB", 200,
       R"({"models": [{"id": "big", "file": "B.gguf", "url": "https://h/B.gguf"}], "pad": ")" +
           std::string(1 << 20, ' ') + "\"}",
       "в каталоге на сайте нет моделей"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_ = {};
    reply_.status = c.status;
    reply_.body = c.body;
    // A value no refresh can produce, to show that a failure leaves `*count` unwritten.
    count = -1;
    err = catalog.Refresh(*http_, server_->Url("/slogar/models.json"), &count);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(File(), kSiteCatalog);
    EXPECT_TRUE(catalog.ByID("site").has_value());
  }
}

TEST_F(CatalogRefresh, NeedsTheSiteAddress) {
  Catalog catalog(dir());
  int count = 0;
  base::Error err = catalog.Refresh(*http_, CatalogAddress(""), &count);
  EXPECT_TRUE(err.Is(kErrNoSiteBase));
  EXPECT_EQ(err.text(), "адрес сайта программы не задан");
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(catalog.Refresh(*http_, "http://example.org/slogar/models.json", &count).ok());
  EXPECT_TRUE(server_->Requests().empty());
}

TEST(Catalog, AnUnusableCacheFileLeavesTheBuiltInList) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("slogar-catalog-cache-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the Catalog below reads it.
  std::ofstream(dir / "models-catalog.json") << R"({"models": [{"id": "x", "file": "x.bin"}]})";
  EXPECT_EQ(Catalog(base::PathToUtf8(dir)).Models(), EmbeddedCatalog());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace localllm
