#include "win/autostart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace win {
namespace {

// Two blanks in a row give no empty word, while a bare pair of quotes does.
TEST(DesktopExecArgsTest, SplitsByTheDesktopEntryRules) {
  struct Case {
    std::string exec;
    std::vector<std::string> want;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"a\\\"b\\\\c\\$d\\`e\"", {"a\"b\\c$d`e"}},
      {"100%% \"%%\"", {"100%", "%"}},
      {"\"\"", {""}},
      {"\"open", {}},  // unterminated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(DesktopExecArgs(c.exec), c.want);
  }
}

}  // namespace
}  // namespace win
