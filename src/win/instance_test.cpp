/*
 * Pins how a folder path becomes an instance id: made absolute, cleaned, lower-cased, hashed and
 * printed in hexadecimal. Two starts find each other only if they derive the same id.
 */
#include "win/instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace win {
namespace {

TEST(PathKeyTest, SameFolderSameKey) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"/a/b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/c/../b", "/a/b"},
      {"/home/ИВАН/Data", "/home/иван/data"},
      {"/x/", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(PathKey(c.a), PathKey(c.b));
    EXPECT_EQ(InstanceId(c.a), InstanceId(c.b));
  }
#ifdef _WIN32
  EXPECT_EQ(PathKey("C:\\Home\\ИВАН\\Data\\"), "c:\\home\\иван\\data");
#else
  // Lower-casing has to cover Cyrillic as well as ASCII letters.
  EXPECT_EQ(PathKey("/Home/ИВАН/Data/"), "/home/иван/data");
#endif
  EXPECT_NE(InstanceId("/a/b"), InstanceId("/a/c"));
}

TEST(PathKeyTest, RelativePathIsMadeAbsolute) {
  std::string cwd = std::filesystem::current_path().string();
  // In /tmp both sides give /tmp/data/x; the right side also needs PathKey because the working
  // folder may contain capitals.
  EXPECT_EQ(PathKey("Data/./x/"), PathKey(cwd + "/data/x"));
}

TEST(PathKeyTest, Fnv1a32) {
  // Empty input runs no rounds and leaves the FNV offset basis.
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
#ifdef _WIN32
  EXPECT_EQ(InstanceId("C:\\"), "1cf80bec") << "the hash of \"c:\\\"";
#else
  EXPECT_EQ(InstanceId("/"), "2a0c975e") << "the hash of \"/\"";
#endif
}

}  // namespace
}  // namespace win
