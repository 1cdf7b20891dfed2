#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/path.h"
#include "win/autostart.h"
#include "win/files.h"
#include "win/process.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace win {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_config_ = GetEnv("XDG_CONFIG_HOME");
    old_home_ = GetEnv("HOME");
    SetEnv("XDG_CONFIG_HOME", dir_.Join("config"));
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", old_config_);
    Restore("HOME", old_home_);
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      SetEnv(name, *value);
    } else {
      UnsetEnv(name);
    }
  }
  std::string Entry() const { return dir_.Join("config/autostart/Slogar.desktop"); }
  std::string EntryText() const {
    std::string text;
    EXPECT_TRUE(ReadFile(Entry(), &text).ok());
    return text;
  }
  // desktop-file-validate's verdict: empty when the file passes.
  std::string Validate() const {
    LogFile log;
    if (auto err = LogFile::Create(dir_.Join("validate.log"), 0600, &log)) return err.text();
    Process p;
    ProcessOptions options{"desktop-file-validate", {Entry()}, {}, &log, true};
    if (auto err = Process::Start(options, &p)) return err.text();
    ExitStatus st = p.Wait();
    std::string out;
    ReadFile(dir_.Join("validate.log"), &out).IgnoreError();
    return st.ok() ? std::string() : st.Text() + ": " + out;
  }

  ScratchDir dir_{"autostart"};
  std::optional<std::string> old_config_, old_home_;
};

TEST_F(AutostartTest, AwkwardPathsAreQuotedValidAndReadBack) {
  struct Case {
    std::string exe, exec_line;
  } cases[] = {
      {"/opt/Слогарь с пробелом/slogar", "Exec=\"/opt/Слогарь с пробелом/slogar\" --tray"},
      {"/tmp/a\"b $x\\y%z", "Exec=\"/tmp/a\\\\\"b \\\\$x\\\\\\\\y%%z\" --tray"},
      {"/tmp/`id`;&|<>'/slogar", "Exec=\"/tmp/\\\\`id\\\\`;&|<>'/slogar\" --tray"},
      {"/tmp/100%/%f/slogar", "Exec=\"/tmp/100%%/%%f/slogar\" --tray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(DesktopExecArgs(DesktopExec(c.exe, "--tray")),
              (std::vector<std::string>{c.exe, "--tray"}));
    ASSERT_TRUE(SetAutostart("Slogar", c.exe, "--tray", true).ok());
    EXPECT_NE(EntryText().find("\n" + c.exec_line + "\n"), std::string::npos) << EntryText();
    EXPECT_EQ(Validate(), "");
    struct stat st {};
    ASSERT_EQ(::stat(Entry().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(AutostartEnabled("Slogar", c.exe));
    EXPECT_FALSE(AutostartEnabled("Slogar", "/usr/bin/other"));
  }
}

TEST_F(AutostartTest, OffRemovesOnlyOurOwnEntry) {
  // Off with no entry changes nothing, not even the folder.
  ASSERT_TRUE(SetAutostart("Slogar", "/opt/slogar", "--tray", false).ok());
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(dir_.Join("config"))));

  // Another program's entry under the same name stays.
  ASSERT_TRUE(SetAutostart("Slogar", "/usr/bin/other", "--tray", true).ok());
  ASSERT_TRUE(SetAutostart("Slogar", "/opt/slogar", "--tray", false).ok());
  EXPECT_TRUE(AutostartEnabled("Slogar", "/usr/bin/other"));

  ASSERT_TRUE(SetAutostart("Slogar", "/opt/slogar", "--tray", true).ok());
  EXPECT_TRUE(AutostartEnabled("Slogar", "/OPT/Slogar"));  // compared lower-cased
  ASSERT_TRUE(SetAutostart("Slogar", "/opt/slogar", "--tray", false).ok());
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(Entry())));
}

TEST_F(AutostartTest, AnEntrySwitchedOffOnTheDesktopIsOff) {
  ASSERT_TRUE(MakeDirs(dir_.Join("config/autostart")).ok());
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(off);
    ASSERT_TRUE(WriteFileAtomic(Entry(),
                                std::string("[Desktop Entry]\nType=Application\nName=Slogar\n"
                                            "Exec=\"/opt/slogar\" --tray\n") +
                                    off + "\n",
                                0644)
                    .ok());
    EXPECT_FALSE(AutostartEnabled("Slogar", "/opt/slogar"));
  }
}

TEST_F(AutostartTest, RelativeConfigHomeFallsBackToHome) {
  SetEnv("XDG_CONFIG_HOME", "relative/config");
  SetEnv("HOME", dir_.Join("home"));
  ASSERT_TRUE(SetAutostart("Slogar", "/opt/slogar", "--tray", true).ok());
  EXPECT_TRUE(std::filesystem::exists(
      base::PathFromUtf8(dir_.Join("home/.config/autostart/Slogar.desktop"))));
  UnsetEnv("HOME");
  EXPECT_FALSE(SetAutostart("Slogar", "/opt/slogar", "--tray", true).ok());
}

}  // namespace
}  // namespace win
