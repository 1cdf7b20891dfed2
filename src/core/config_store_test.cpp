/*
 * Runs the store against a config.json in a temporary folder and a fake password store, and checks
 * both sides of a key: plain through Snapshot(), as stored through AtRest(). The folder and the
 * fake outlive any single store, so opening another one over them plays a restart of the program.
 * Warnings and engine changes reach the fixture's vectors through the hooks and add up over the
 * stores that Open() makes within a test.
 */
#include "core/config_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "win/secret_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  // The folder is removed but not created: tests that do not write a file first rely on the
  // store's save to make it. The process id and the test name keep parallel runs apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("slogar-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<ConfigStore> Open(win::SecretStore* secrets) {
    ConfigStore::Hooks hooks;
    hooks.warn = [this](const base::Error& err) { warnings_.push_back(err); };
    hooks.engine_changed = [this](const Config& c) { engine_.push_back(c.backend); };
    // A fixed processor count keeps the thread defaults the same on any machine; four processors
    // give 2 threads.
    return std::make_unique<ConfigStore>(dir_.string(), secrets, hooks, 4);
  }
  std::string File() const {
    std::ifstream in(dir_ / "config.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file as the plain functions read it: keys as stored.
  Config AtRest() const { return LoadConfig(dir_.string(), 4); }
  void WriteFile(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "config.json") << text;
  }

  fs::path dir_;
  win::FakeSecretStore secrets_;
  std::vector<base::Error> warnings_;
  std::vector<Backend> engine_;
};

TEST_F(ConfigStoreTest, KeysAreStoredProtectedAndComeBackPlain) {
  auto store = Open(&secrets_);
  ASSERT_TRUE(store
                  ->Update([](Config& c) {
                    c.cloud_key = "AIza-секрет";
                    // The whole list of service=key lines is protected as one value, so the file
                    // shows neither the keys nor the service names in it.
                    c.cloud_keys = "gemini=AIza-секрет\ngroq=gsk-2";
                    c.hf_token = "hf_TOKEN-1";
                    c.theme = "dark";
                  })
                  .ok());
  EXPECT_EQ(File().find("секрет"), std::string::npos) << File();
  EXPECT_EQ(File().find("gsk-2"), std::string::npos);
  EXPECT_EQ(File().find("hf_TOKEN"), std::string::npos);
  Config at_rest = AtRest();
  EXPECT_TRUE(win::IsProtectedText(at_rest.hf_token)) << at_rest.hf_token;
  EXPECT_TRUE(win::IsProtectedText(at_rest.cloud_key)) << at_rest.cloud_key;
  EXPECT_TRUE(win::IsProtectedText(at_rest.cloud_keys));
  EXPECT_EQ(at_rest.pc_key, "") << "an empty key stays empty";

  // A second store over the same folder and fake has only the file's texts to start from, so plain
  // keys here prove that Reveal ran for them.
  auto again = Open(&secrets_);
  Config cfg = again->Snapshot();
  EXPECT_EQ(cfg.cloud_key, "AIza-секрет");
  EXPECT_EQ(cfg.cloud_keys, "gemini=AIza-секрет\ngroq=gsk-2");
  EXPECT_EQ(cfg.hf_token, "hf_TOKEN-1");
  EXPECT_EQ(cfg.theme, "dark");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(ConfigStoreTest, ReadOnlyStoreRevealsKeysAndNeverWrites) {
  ASSERT_TRUE(Open(&secrets_)->Update([](Config& c) { c.server_key = "sk-защищён"; }).ok());
  std::string text = File();
  const std::string empty_key = "\"pc_key\": \"\"";
  ASSERT_NE(text.find(empty_key), std::string::npos) << text;
  // Puts a plain key beside the protected one, so a single file holds both kinds. A writable store
  // would protect the plain one and rewrite the file while loading.
  text.replace(text.find(empty_key), empty_key.size(), "\"pc_key\": \"plain-старый\"");
  WriteFile(text);
  ConfigStore::Hooks hooks;
  hooks.read_only = true;
  ConfigStore store(dir_.string(), &secrets_, hooks, 4);
  Config cfg = store.Snapshot();
  EXPECT_EQ(cfg.server_key, "sk-защищён");
  EXPECT_EQ(cfg.pc_key, "plain-старый");
  // Update succeeds because a read-only save returns before it touches the keyring or the file;
  // the change lives in memory only.
  ASSERT_TRUE(store.Update([](Config& c) { c.theme = "dark"; }).ok());
  EXPECT_EQ(store.Snapshot().theme, "dark");
  EXPECT_EQ(File(), text);  // the plain key was not protected, nothing saved
}

TEST_F(ConfigStoreTest, OnlyAChangedKeyIsProtectedAndTheOldEntryIsForgotten) {
  auto store = Open(&secrets_);
  ASSERT_TRUE(store->Update([](Config& c) { c.server_key = "one"; }).ok());
  std::string first = AtRest().server_key;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store->Update([&](Config& c) { c.zoom = 100 + i; }).ok());
  }
  // The three zoom saves write the key's stored text back as it was, so the count stays at the one
  // call made for "one".
  EXPECT_EQ(secrets_.protect_calls(), 1);
  EXPECT_EQ(AtRest().server_key, first);

  ASSERT_TRUE(store->Update([](Config& c) { c.server_key = "two"; }).ok());
  EXPECT_EQ(secrets_.protect_calls(), 2);
  EXPECT_NE(AtRest().server_key, first);
  EXPECT_EQ(secrets_.size(), 1u) << "the replaced entry is forgotten";

  // Clearing a key needs no Protect call: the file gets an empty text, and the old entry is
  // forgotten once the save succeeds.
  ASSERT_TRUE(store->Update([](Config& c) { c.server_key.clear(); }).ok());
  EXPECT_EQ(AtRest().server_key, "");
  EXPECT_EQ(secrets_.size(), 0u);
}

TEST_F(ConfigStoreTest, PlainKeysOfAnOlderFileAreProtectedAtOnce) {
  WriteFile(R"({"pc_key": "plain-pc", "cloud_key": "plain-cloud", "mode": "chat"})");
  auto store = Open(&secrets_);
  Config cfg = store->Snapshot();
  EXPECT_EQ(cfg.pc_key, "plain-pc");
  EXPECT_EQ(cfg.cloud_key, "plain-cloud");
  EXPECT_EQ(File().find("plain-"), std::string::npos) << File();
  // The save made while loading rewrites the whole record, so the other settings of the older file
  // have to come through it too.
  EXPECT_EQ(AtRest().mode, Mode::kChat);
  // One call for each of the two plain keys, both made by the constructor before any Update.
  EXPECT_EQ(secrets_.protect_calls(), 2);

  ASSERT_TRUE(store->Update([](Config& c) { c.theme = "light"; }).ok());
  EXPECT_EQ(secrets_.protect_calls(), 2) << "protected once, never again";
  EXPECT_EQ(Open(&secrets_)->Snapshot().pc_key, "plain-pc");
}

TEST_F(ConfigStoreTest, KeysFromAnotherComputerAreKeptButNotShown) {
  // These texts have the protected form, but this fake never issued them, so Reveal fails although
  // the keyring itself is available.
  WriteFile(R"({"cloud_key": "secret:elsewhere-1", "server_key": "secret:elsewhere-2"})");
  auto store = Open(&secrets_);
  EXPECT_EQ(store->Snapshot().cloud_key, "");
  EXPECT_EQ(store->Snapshot().server_key, "");
  ASSERT_EQ(warnings_.size(), 1u) << "one warning for all keys";
  EXPECT_TRUE(warnings_[0].Is(kErrKeysUnreadable));
  EXPECT_EQ(warnings_[0].text(), "ключи не прочитались — введите их заново");

  ASSERT_TRUE(store->Update([](Config& c) { c.theme = "dark"; }).ok());
  EXPECT_EQ(AtRest().cloud_key, "secret:elsewhere-1") << "kept in the file";
  // A new value replaces the unreadable one because Protect still works. An error from forgetting
  // the unknown old entry would be ignored, and server_key, still unchanged, keeps its text.
  ASSERT_TRUE(store->Update([](Config& c) { c.cloud_key = "new"; }).ok());
  EXPECT_EQ(Open(&secrets_)->Snapshot().cloud_key, "new");
  EXPECT_EQ(AtRest().server_key, "secret:elsewhere-2");
  // One warning came from the first store and one from the store reopened above, which can read
  // cloud_key but not server_key.
  EXPECT_EQ(warnings_.size(), 2u) << "the reopened store warns for the one still unreadable";
}

TEST_F(ConfigStoreTest, WithoutAPasswordStoreKeysLiveForThisRunOnly) {
  ASSERT_TRUE(Open(&secrets_)->Update([](Config& c) { c.pc_key = "old"; }).ok());
  const std::string stored = AtRest().pc_key;

  // The stored pc_key now fails to reveal during loading, which marks the keyring as down; later
  // saves of this store do not call Protect at all.
  secrets_.set_available(false);
  auto store = Open(&secrets_);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].Is(win::kErrNoKeyring));
  EXPECT_EQ(store->Snapshot().pc_key, "");

  ASSERT_TRUE(store
                  ->Update([](Config& c) {
                    c.pc_key = "новый";
                    c.cloud_key = "другой";
                  })
                  .ok());
  // A second save with the keyring already down must neither write the earlier keys nor warn
  // again.
  ASSERT_TRUE(store->Update([](Config& c) { c.server_key = "третий"; }).ok());
  EXPECT_EQ(store->Snapshot().pc_key, "новый") << "kept in memory";
  EXPECT_EQ(File().find("новый"), std::string::npos);
  EXPECT_EQ(File().find("другой"), std::string::npos);
  EXPECT_EQ(File().find("третий"), std::string::npos);
  EXPECT_EQ(AtRest().pc_key, stored) << "the file keeps what it had";
  EXPECT_EQ(warnings_.size(), 1u) << "told once";
}

TEST_F(ConfigStoreTest, NoPasswordStoreLeavesAnOldPlainFileAsItWas) {
  WriteFile(R"({"cloud_key": "plain"})");
  secrets_.set_available(false);
  auto store = Open(&secrets_);
  EXPECT_EQ(store->Snapshot().cloud_key, "plain");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].Is(win::kErrNoKeyring));
  ASSERT_TRUE(store->Update([](Config& c) { c.theme = "dark"; }).ok());
  EXPECT_EQ(AtRest().cloud_key, "plain") << "nothing is lost";
  // The constructor's save tries Protect once and fails. The later Update finds the keyring marked
  // down and writes the plain text back without another try.
  EXPECT_EQ(secrets_.protect_calls(), 1);
}

#ifndef _WIN32  // Linux's system store is the Secret Service on the session bus
TEST_F(ConfigStoreTest, WithTheSystemStoreButNoSessionBus) {
  // Removes both usual ways to find the bus: its address, and the runtime directory that holds the
  // default socket. They stay unset for later tests in this process.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  std::unique_ptr<win::SecretStore> system = win::NewSecretStore();
  auto store = Open(system.get());
  ASSERT_TRUE(store->Update([](Config& c) { c.cloud_key = "AIza-new-user"; }).ok());
  // Loading had no stored key to reveal, so this warning comes from the first attempt to protect
  // one, inside Update.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].text(),
            "нет хранилища паролей (Secret Service): ключ не сохранён и забудется при выходе");
  EXPECT_EQ(store->Snapshot().cloud_key, "AIza-new-user");
  EXPECT_EQ(File().find("AIza"), std::string::npos) << File();
}
#endif

TEST_F(ConfigStoreTest, EngineHookRunsOnlyForBackendOrThreads) {
  auto store = Open(&secrets_);
  ASSERT_TRUE(store->Update([](Config& c) { c.theme = "dark"; }).ok());
  ASSERT_TRUE(store->Update([](Config& c) { c.backend = Backend::kVulkan; }).ok());
  ASSERT_TRUE(store->Update([](Config& c) { c.llm_threads = 5; }).ok());
  // Setting 5 again leaves the value as it was, so the hook stays silent.
  ASSERT_TRUE(store->Update([](Config& c) { c.llm_threads = 5; }).ok());
  // The theme change adds nothing. The backend change adds kVulkan, and the first thread change
  // adds it again because the hook records the current backend.
  EXPECT_EQ(engine_, (std::vector<Backend>{Backend::kVulkan, Backend::kVulkan}));
}

TEST_F(ConfigStoreTest, RememberModelsSavesTheList) {
  auto store = Open(&secrets_);
  ModelInfo m;
  m.id = "llama-3.3-70b";
  m.tags = {"инструменты"};
  ASSERT_TRUE(store->RememberModels("groq", {m}).ok());
  // An empty service name returns success without a save, so the list keeps only "groq".
  ASSERT_TRUE(store->RememberModels("", {m}).ok());
  EXPECT_EQ(AtRest().cloud_lists, (std::map<std::string, std::vector<ModelInfo>>{{"groq", {m}}}));
}

TEST_F(ConfigStoreTest, AKeyTheFileStillNamesIsNotForgotten) {
  auto store = Open(&secrets_);
  ASSERT_TRUE(store->Update([](Config& c) { c.pc_key = "one"; }).ok());
  // A folder in the file's place: the next save cannot replace it.
  fs::remove(dir_ / "config.json");
  // The inner folder makes config.json a directory that is not empty, which a file cannot be
  // renamed over.
  fs::create_directories(dir_ / "config.json" / "x");
  EXPECT_FALSE(store->Update([](Config& c) { c.pc_key = "two"; }).ok());
  // "two" was protected before the save failed, so the store holds its entry beside the one for
  // "one".
  EXPECT_EQ(secrets_.size(), 2u) << "the old entry stays while a file may name it";
  fs::remove_all(dir_ / "config.json");
  // The key already carries its new stored text in memory, so this save only has to write it out.
  ASSERT_TRUE(store->Update([](Config& c) { c.theme = "dark"; }).ok());
  EXPECT_EQ(Open(&secrets_)->Snapshot().pc_key, "two");
}

TEST_F(ConfigStoreTest, AFailedSaveIsReturned) {
  fs::create_directories(dir_.parent_path());
  // A regular file now has the folder's name, so the store can neither load from it nor create
  // config.json inside it.
  std::ofstream(dir_) << "a file where the folder should be";
  auto store = Open(&secrets_);
  EXPECT_FALSE(store->Update([](Config& c) { c.theme = "dark"; }).ok());
  EXPECT_EQ(store->Snapshot().theme, "dark") << "the change stays in memory";
  fs::remove(dir_);
}

}  // namespace
}  // namespace core
