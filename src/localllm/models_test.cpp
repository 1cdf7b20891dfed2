/*
 * Runs the model functions against a real scratch folder and, for downloads, a loopback HTTP
 * server. The ModelsTest fixture gives each test a fresh folder with an empty "models" inside, and
 * Put fills it with small files standing in for models. The ResolveModel cases need no disk, so
 * they use a plain TEST. All but the program engine's test share kCatalog, whose entries name
 * files that exist only where a test puts them.
 */
#include "localllm/models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock_fake.h"
#include "base/path.h"
#include "localllm/engine_options.h"
#include "win/http_testserver.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

// The order matters: the name is built from m.id because `id` has been moved from, and the url is
// built before `file` is moved.
Model Entry(std::string id, std::string file) {
  Model m;
  m.id = std::move(id);
  m.name = "Модель " + m.id;
  m.url = "https://h/" + file;
  m.file = std::move(file);
  return m;
}

// B stands first so that its empty file shows up in the result: with B dropped, kCatalog[1]
// becomes installed[0].
const std::vector<Model> kCatalog = {Entry("b", "B.gguf"), Entry("a", "A.gguf"),
                                     Entry("c", "C.gguf")};

class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    // The test's name is part of the path, so tests of this fixture do not share a folder. One
    // left behind by an interrupted run is removed before use.
    dir_ = fs::temp_directory_path() /
           ("slogar-models-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Put relies on this folder, since an ofstream does not create directories.
    fs::create_directories(dir_ / "models");
    clock_.set_auto_advance(true);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir() const { return base::PathToUtf8(dir_); }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / "models" / base::PathFromUtf8(name), std::ios::binary) << bytes;
  }
  std::vector<std::string> Ids(const std::vector<Model>& models) {
    std::vector<std::string> out;
    for (const Model& m : models) out.push_back(m.id);
    return out;
  }

  fs::path dir_;
  base::FakeClock clock_;
};

TEST_F(ModelsTest, InstalledListsTheCatalogueFirstThenOtherFiles) {
  Put("C.gguf", "c");
  Put("A.gguf", "a");
  Put("B.gguf", "");  // empty: not there
  Put("Zeta.GGUF", "z");
  Put("mine.gguf", "m");
  Put("half.gguf.part", "h");
  Put("notes.txt", "n");
  Put(".hidden.gguf", "x");
  std::vector<Model> installed = Installed(dir(), kCatalog);
  // The catalogue's files come first, then the loose ones in byte order, where "Z" sorts before
  // "m". The partial download, the text file and the dot file are left out, while the upper-case
  // extension is accepted.
  EXPECT_EQ(Ids(installed), (std::vector<std::string>{"a", "c", "Zeta", "mine"}));
  Model zeta;
  zeta.id = "Zeta";
  zeta.name = zeta.file = "Zeta.GGUF";
  EXPECT_EQ(installed[2], zeta);
  EXPECT_EQ(installed[0], kCatalog[1]);
  EXPECT_TRUE(InstalledByID(dir(), kCatalog, "Zeta").has_value());
  // Being in the catalogue is not enough: B.gguf exists but is empty.
  EXPECT_FALSE(InstalledByID(dir(), kCatalog, "b").has_value());
  EXPECT_FALSE(InstalledByID(dir(), kCatalog, "half").has_value());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(Installed(base::PathToUtf8(dir_ / "missing"), kCatalog).empty());
}

// The program's engine finds a catalogue model by its id and a model of an
// address by its file's name.
TEST_F(ModelsTest, TheProgramsEngineFindsModelsByTheirIds) {
  // Needs at least six embedded entries. Taking the id and file from the entry keeps the test free
  // of their actual values.
  const Model& entry = EmbeddedCatalog()[5];
  Put(entry.file, "gguf");
  Put("Mine.GGUF", "gguf");
  ManagerOptions o = ProgramEngine(dir(), nullptr);
  // Stops the test here if the function is empty, since calling it would throw.
  ASSERT_TRUE(o.find_model);
  std::string name, path;
  ASSERT_TRUE(o.find_model(entry.id, &name, &path));
  EXPECT_EQ(name, entry.name);
  EXPECT_EQ(path, ModelPath(dir(), entry));
  ASSERT_TRUE(o.find_model("Mine", &name, &path));
  EXPECT_EQ(name, "Mine.GGUF");
  // This id must differ from that of the entry put on disk above.
  EXPECT_FALSE(o.find_model("gigachat3.1-10b", &name, &path));  // not downloaded
}

TEST(ResolveModel, AddressesAndIds) {
  struct Case {
    std::string text;
    std::string id;  // empty: fails with `message`
    std::string message;
  };
  // An address gets its id from the file name without the last extension:
  // "My-Model.Q4.GGUF?download=true" gives "My-Model.Q4". Plain http passes only for this
  // computer, and names with a backslash, a colon or a Windows device name are refused.
  const Case cases[] = {
      {"a", "a", ""},
      {" c ", "c", ""},
      {"https://hub/x/resolve/main/My-Model.Q4.GGUF?download=true", "My-Model.Q4", ""},
      {"https://hub/x/mine.gguf#part", "mine", ""},
      {"http://127.0.0.1:8080/m.gguf", "m", ""},
      {"http://localhost/m.gguf", "m", ""},
      {"https://mirror.example/any/A.gguf", "a", ""},  // a catalogue file: its entry
      {"nope", "", "в каталоге нет «nope»"},
      {"http://example.org/m.gguf", "", "адрес модели должен начинаться с https://"},
      {"ftp://example.org/m.gguf", "", "адрес модели должен начинаться с https://"},
      {"https://hub/x/model.bin", "", "по адресу должен лежать файл .gguf, а не «model.bin»"},
      {"https://hub/x/a\\..\\evil.gguf", "",
       "по адресу должен лежать файл .gguf, а не «a\\..\\evil.gguf»"},
      {"https://hub/x/x:y.gguf", "", "по адресу должен лежать файл .gguf, а не «x:y.gguf»"},
      {"https://hub/x/CON.gguf", "", "по адресу должен лежать файл .gguf, а не «CON.gguf»"},
      {"https://hub/x/", "", "по адресу должен лежать файл .gguf, а не «»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Model m;
    base::Error err = ResolveModel(kCatalog, c.text, &m);
    // A success has an empty text, so this one comparison covers both kinds of case.
    EXPECT_EQ(err.text(), c.message);
    if (!c.id.empty()) {
      EXPECT_EQ(m.id, c.id);
    }
  }
  Model m;
  // The table compares ids only; this shows that the name comes from the catalogue entry and the
  // url from the address typed.
  ASSERT_TRUE(ResolveModel(kCatalog, "https://mirror.example/any/A.gguf", &m).ok());
  EXPECT_EQ(m.name, "Модель a");
  EXPECT_EQ(m.url, "https://mirror.example/any/A.gguf");
}

TEST_F(ModelsTest, AddModelDownloadsOnceAndNamesADeadLink) {
  win::TestFiles files;
  files.Put("/m/Mine.gguf", "GGUF model bytes");
  // The handler holds `files` by reference, so `files` is declared first and outlives the server.
  auto server =
      win::TestServer::Start([&](const win::TestRequest& r) { return files.Answer(r); }, false);
  auto http = win::NewHttp();
  std::vector<std::string> log;
  // The Net gets a bare pointer to the client, so `http` has to live as long as `deps` is used.
  ModelDeps deps{
      dir(), {http.get(), &clock_, &clock_}, [&](const std::string& l) { log.push_back(l); }};
  // The server is on loopback, which is why ResolveModel lets its address through.
  const std::string url = server->Url("/m/Mine.gguf");
  for (int i = 0; i < 2; ++i) {
    Model m;
    base::Error err = AddModel(deps, kCatalog, url, nullptr, nullptr, &m);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(m.id, "Mine");
    EXPECT_TRUE(InstalledByID(dir(), kCatalog, m.id).has_value());
  }
  // Two passes but one request: the second found the file on disk. The log below likewise holds a
  // single pair of lines.
  EXPECT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(log,
            (std::vector<std::string>{"Скачиваю Mine.gguf (Mine.gguf)…", "   ✓ Mine.gguf готова"}));
  std::ifstream in(dir_ / "models" / "Mine.gguf");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "GGUF model bytes");

  Model m;
  // Nothing was put under this path, so the server has no file to give.
  const std::string gone = server->Url("/m/Gone.gguf");
  EXPECT_EQ(AddModel(deps, kCatalog, gone, nullptr, nullptr, &m).text(),
            "файла нет по адресу " + gone +
                " — ссылка устарела, найдите модель на huggingface.co и вставьте адрес .gguf");
  // A file left under the final name could pass HasModel and be listed as installed.
  EXPECT_FALSE(fs::exists(dir_ / "models" / "Gone.gguf"));
  server->Stop();
}

}  // namespace
}  // namespace localllm
