/*
 * Checks ParseSwitches against a table of command lines, then the usage and version texts
 * character by character. Each row gives the arguments, the expected error text and the expected
 * switches.
 */
#include "host/entry_switches.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(SwitchesTest, Table) {
  // The rows cover both dash forms, both ways to give a value, repeated switches, the "--" end
  // mark and each kind of error. An empty dir means that none was given or that the given value
  // was empty, as in "--dir=".
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    std::string dir;
    bool tray, classic, version, help;
  } cases[] = {
      {{}, "", "", false, false, false, false},
      {{"--dir", "/д/данные"}, "", "/д/данные", false, false, false, false},
      {{"-dir=/x"}, "", "/x", false, false, false, false},
      {{"--dir=/x=y"}, "", "/x=y", false, false, false, false},
      {{"-dir", "-tray"}, "", "-tray", false, false, false, false},
      {{"--dir="}, "", "", false, false, false, false},
      {{"-tray", "--classic", "-version"}, "", "", true, true, true, false},
      {{"--tray=false", "-classic=1"}, "", "", false, true, false, false},
      {{"--dir", "/a", "--dir", "/b"}, "", "/b", false, false, false, false},
      {{"--help"}, "", "", false, false, false, true},
      {{"-h", "-nonsense"}, "", "", false, false, false, true},
      {{"-x"}, "неизвестный ключ: -x", "", false, false, false, false},
      {{"--x=1"}, "неизвестный ключ: -x", "", false, false, false, false},
      {{"-dir"}, "ключу -dir нужно значение", "", false, false, false, false},
      {{"--tray", "--dir"}, "ключу -dir нужно значение", "", true, false, false, false},
      {{"x"}, "лишний аргумент: x", "", false, false, false, false},
      {{"-tray", "false"}, "лишний аргумент: false", "", true, false, false, false},
      {{"-"}, "лишний аргумент: -", "", false, false, false, false},
      {{"--", "-tray"}, "лишний аргумент: -tray", "", false, false, false, false},
      {{"--"}, "", "", false, false, false, false},
      {{"---tray"}, "неверный ключ: ---tray", "", false, false, false, false},
      {{"-=x"}, "неверный ключ: -=x", "", false, false, false, false},
      {{"-tray=может"}, "неверное значение ключа -tray: может", "", false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // All rows run through the same checks, so a failure names its arguments; otherwise the row
    // could not be told from the line.
    SCOPED_TRACE(joined);
    Switches sw;
    base::Error err = ParseSwitches(c.args, &sw);
    EXPECT_EQ(err.text(), c.error);
    // When an error is expected, only its text is compared; the switches listed in such a row are
    // not checked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(sw.dir, c.dir);
    EXPECT_EQ(sw.tray, c.tray);
    EXPECT_EQ(sw.classic, c.classic);
    EXPECT_EQ(sw.version, c.version);
    EXPECT_EQ(sw.help, c.help);
  }
}

TEST(SwitchesTest, UsageAndVersion) {
#ifdef _WIN32
  // Written out instead of taken from kExeName and kDefaultDirHint, so a change to those constants
  // shows up here.
  const std::string exe = "Slogar.exe", dir = "%APPDATA%\\Slogar";
#else
  const std::string exe = "slogar", dir = "~/.local/share/slogar";
#endif
  // Fixes the order of kSpecs, the indents and the word "папка" after the one switch that takes
  // text. A new switch or a reworded help text needs the same change here.
  EXPECT_EQ(Usage(), "Использование: " + exe +
                         " [ключи]\n"
                         "  -classic\n    \tпрежнее окно (без WebView2)\n"
                         "  -dir папка\n    \tпапка данных (по умолчанию " +
                         dir +
                         ")\n"
                         "  -tray\n    \tзапуститься свёрнутым в область уведомлений\n"
                         "  -version\n    \tверсия\n");
  // Must be changed together with kVersion and kBuild.
  EXPECT_EQ(VersionLine(), "Слогарь 1.3.6 сборка 61\n");
}

}  // namespace
}  // namespace host
