/*
 * Runs DefaultDir against a made-up machine in a temporary folder, so the results do not depend on
 * the real environment or account. Each test sets the fixture's environment map and switches and
 * puts files under the root, then compares the chosen path and what is left on the disk. The last
 * test uses the real system facts instead.
 */
#include "core/config_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/path.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// A made-up machine under a temporary folder: the program in root/app, and
// whatever environment, writable test and rename the case asks for.
class DefaultDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; the removal below clears what an
    // interrupted run with the same name may have left.
    root_ = fs::temp_directory_path() /
            ("slogar-dir-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The callbacks capture `this` and read env_, writable_ and rename_works_ when called, so they
  // see the fixture's values at that moment. No file is made for the executable, since DefaultDir
  // only needs its path.
  DirFacts Facts() {
    DirFacts facts;
    facts.exe = (root_ / "app" / "slogar").string();
    facts.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    facts.writable = [this](const std::string& dir) {
      // Also checks that the question is about the executable's own folder, not about "data"
      // inside it, which may not exist yet.
      EXPECT_EQ(dir, (root_ / "app").string());
      return writable_;
    };
    facts.move = [this](const std::string& from, const std::string& to) {
      if (!rename_works_) return false;
      // This overload throws, so an unexpected rename error fails the test instead of passing for
      // a refused move.
      fs::rename(from, to);
      return true;
    };
    facts.account_home = [this] { return (root_ / "account").string(); };
    return facts;
  }
  // `rel` in "/" spelling, as a path in the system's own spelling.
  std::string At(const std::string& rel) const {
    return base::PathToUtf8((root_ / base::PathFromUtf8(rel)).make_preferred());
  }
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on the disk before
    // the code under test reads it.
    std::ofstream(root_ / rel) << text;
  }
  // A missing file reads as an empty string, so comparing with a non-empty text also proves that
  // the file exists.
  std::string Get(const std::string& rel) const {
    std::ifstream in(root_ / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::map<std::string, std::string> env_;
  bool writable_ = false;
  bool rename_works_ = true;
};

TEST_F(DefaultDirTest, ChoosesTheFirstFolderThatApplies) {
  struct Case {
    const char* name;
    bool exe_known;
    bool portable_exists;
    bool writable;
    std::map<std::string, std::string> env;  // paths relative to the root get it prepended
    const char* want;                        // relative to the root
  } cases[] = {
      {"portable folder exists", true, true, false, {{"APPDATA", "roam"}}, "app/data"},
      {"writable beside the program", true, false, true, {{"APPDATA", "roam"}}, "app/data"},
      {"read-only beside the program", true, false, false, {{"APPDATA", "roam"}}, "roam/Slogar"},
      {"XDG data home",
       true,
       false,
       false,
       {{"XDG_DATA_HOME", "xdg"}, {"HOME", "home"}},
       "xdg/slogar"},
      {"relative XDG data home is ignored",
       true,
       false,
       false,
       {{"XDG_DATA_HOME", "relative"}, {"HOME", "home"}},
       "home/.local/share/slogar"},
      {"empty APPDATA is unset",
       true,
       false,
       false,
       {{"APPDATA", ""}, {"HOME", "home"}},
       "home/.local/share/slogar"},
      {"no HOME", true, false, false, {}, "account/.slogar/slogar"},
      {"executable unknown", false, false, true, {{"APPDATA", "roam"}}, "roam/Slogar"},
      {"executable unknown, nothing set", false, false, true, {}, "account/.slogar/slogar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The portable folder made for one case would otherwise be found by the cases after it.
    fs::remove_all(root_ / "app" / "data");
    if (c.portable_exists) fs::create_directories(root_ / "app" / "data");
    writable_ = c.writable;
    env_.clear();
    for (const auto& [k, v] : c.env) {
      // "roam" becomes an absolute path under the root, while the empty value and "relative" are
      // passed as they stand, because those cases test exactly these spellings.
      env_[k] = v.empty() || v == "relative" ? v : At(v);
    }
    DirFacts facts = Facts();
    // These cases keep writable_ true, which shows that an unknown executable rules out the
    // portable place before the writable test is asked.
    if (!c.exe_known) facts.exe.clear();
    EXPECT_EQ(DefaultDir(facts), At(c.want));
  }
}

TEST_F(DefaultDirTest, MovesAnEarlierPerUserFolderBesideTheProgram) {
  writable_ = true;
  env_["APPDATA"] = At("roam");
  Put("roam/Slogar/config.json", "{\"theme\": \"dark\"}");
  // Not one of the two files that the fallback copies, so finding it at the new place shows that
  // the whole folder was moved.
  Put("roam/Slogar/records/a.wav", "RIFF");
  EXPECT_EQ(DefaultDir(Facts()), At("app/data"));
  EXPECT_EQ(Get("app/data/config.json"), "{\"theme\": \"dark\"}");
  EXPECT_TRUE(fs::exists(root_ / "app/data/records/a.wav"));
  EXPECT_FALSE(fs::exists(root_ / "roam/Slogar"));
}

TEST_F(DefaultDirTest, CopiesSettingsWhenTheFolderCannotBeMoved) {
  writable_ = true;
  // Makes the move callback answer false, which sends Migrate to its copying branch.
  rename_works_ = false;
  env_["HOME"] = At("home");
  Put("home/.local/share/slogar/config.json", "{\"mode\": \"chat\"}");
  Put("home/.local/share/slogar/prompts.json", "[\"привет\"]");
  Put("home/.local/share/slogar/records/a.wav", "RIFF");
  EXPECT_EQ(DefaultDir(Facts()), At("app/data"));
  EXPECT_EQ(Get("app/data/config.json"), "{\"mode\": \"chat\"}");
  EXPECT_EQ(Get("app/data/prompts.json"), "[\"привет\"]");
#ifndef _WIN32  // Windows files carry no POSIX mode
  // The mask leaves the nine permission bits, which must be exactly 0600: no access for group or
  // others.
  EXPECT_EQ(fs::status(root_ / "app/data/prompts.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(root_ / "app/data/records")) << "recordings stay where they are";
  EXPECT_TRUE(fs::exists(root_ / "home/.local/share/slogar/config.json"));
}

// A package puts the program in a system folder (writable when root runs
// it): its data stays per user, and an older per-user folder is never moved.
TEST_F(DefaultDirTest, APackagedProgramKeepsItsDataPerUser) {
  // The executable is root/app/slogar, so the root plays the prefix and "app" stands where "bin"
  // would be.
  Put("share/slogar/package", "deb\n");
  writable_ = true;
  env_["HOME"] = At("home");
  Put("home/.local/share/slogar/config.json", "{}");
  // An existing portable folder and a writable program folder would each lead to app/data; the
  // marker has to outweigh both.
  fs::create_directories(root_ / "app" / "data");
  EXPECT_EQ(DefaultDir(Facts()), At("home/.local/share/slogar"));
  EXPECT_TRUE(fs::exists(root_ / "home/.local/share/slogar/config.json"));
}

TEST_F(DefaultDirTest, OnlyTheMarkerBesideThePrefixMeansAPackage) {
  EXPECT_FALSE(InstalledByPackage(Facts().exe));
  Put("share/slogar/package", "deb\n");
  EXPECT_TRUE(InstalledByPackage(Facts().exe));
  EXPECT_FALSE(InstalledByPackage(""));
}

TEST_F(DefaultDirTest, APerUserFolderWithoutSettingsIsLeftAlone) {
  writable_ = true;
  env_["APPDATA"] = At("roam");
  // There is no config.json here, and that file alone triggers the migration, so even the prompt
  // history stays.
  Put("roam/Slogar/prompts.json", "[]");
  EXPECT_EQ(DefaultDir(Facts()), At("app/data"));
  // DefaultDir only names the folder in this case; it creates one only while migrating.
  EXPECT_FALSE(fs::exists(root_ / "app/data"));
  EXPECT_TRUE(fs::exists(root_ / "roam/Slogar/prompts.json"));
}

// Calls the real callbacks for the writable test and the account's home, and expects a folder that
// does not exist to count as not writable.
TEST(DefaultDir, SystemFactsFindThisProgram) {
  DirFacts facts = SystemDirFacts();
  EXPECT_TRUE(fs::path(facts.exe).is_absolute()) << facts.exe;
  EXPECT_TRUE(facts.writable(fs::temp_directory_path().string()));
  EXPECT_FALSE(facts.writable("/nonexistent/slogar"));
  EXPECT_FALSE(facts.account_home().empty());
}

}  // namespace
}  // namespace core
