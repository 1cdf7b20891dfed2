#include "win/osversion.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(ParseCurrentVersionTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor;
  } cases[] = {
      {"6.1", true, 6, 1},   {"6.3", true, 6, 3},   {"10.0", true, 10, 0}, {"6", false, 0, 0},
      {"6.", false, 0, 0},   {".1", false, 0, 0},   {"6.1a", false, 0, 0}, {"", false, 0, 0},
      {"-6.1", false, 0, 0}, {"6.-1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseCurrentVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!v) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
  }
}

}  // namespace
}  // namespace win
