/*
 * Tests the dictionary's file in a scratch folder: saving and loading back, a file that cannot be
 * parsed, and one that is too big. The two error cases start with something in the output, to show
 * that a failure leaves it alone.
 */
#include "core/replacements_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "core/config_layout.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

TEST(ReplacementsFile, SavedPrivatelyAndLoadedBack) {
  win::ScratchDir dir("replacements");
  const DataLayout data(dir.path());
  std::vector<Replacement> list;
  ASSERT_TRUE(LoadReplacements(dir.path(), &list).ok()) << "no file: no list";
  EXPECT_TRUE(list.empty());

  // The second entry deletes its word, so the round trip also covers a line with nothing after the
  // arrow.
  const std::vector<Replacement> saved = {{"эскуэль", "SQL"}, {"короче", ""}};
  ASSERT_TRUE(SaveReplacements(data.ReplacementsFile(), saved).ok());
#ifndef _WIN32  // Windows files carry no POSIX mode
  EXPECT_EQ(fs::status(base::PathFromUtf8(data.ReplacementsFile())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  ASSERT_TRUE(LoadReplacements(dir.path(), &list).ok());
  EXPECT_EQ(list, saved);
}

TEST(ReplacementsFile, ABrokenFileIsKeptAside) {
  win::ScratchDir dir("replacements");
  const DataLayout data(dir.path());
  const std::string broken = "а => б\n => в\n";
  ASSERT_TRUE(win::WriteFileAtomic(data.ReplacementsFile(), broken, 0600).ok());
  std::vector<Replacement> list = {{"было", "было"}};
  EXPECT_EQ(LoadReplacements(dir.path(), &list).text(), "Замены: строка 2 — слева пусто");
  EXPECT_EQ(list, (std::vector<Replacement>{{"было", "было"}}));
  std::string kept;
  ASSERT_TRUE(win::ReadFile(data.BadReplacementsFile(), &kept).ok());
  EXPECT_EQ(kept, broken);
}

TEST(ReplacementsFile, TheSizeIsLookedAtBeforeReading) {
  win::ScratchDir dir("replacements");
  const std::string path = dir.Join("big.txt");
  // One byte over the limit, as a file of exactly kMaxReplacementsFile bytes still passes the size
  // check.
  ASSERT_TRUE(win::WriteFileAtomic(path, std::string(kMaxReplacementsFile + 1, 'a'), 0600).ok());
  std::string bytes = "как было";
  EXPECT_EQ(ReadReplacementsFile(path, &bytes).text(), "Замены: файл больше 1 МБ");
  EXPECT_EQ(bytes, "как было");
}

}  // namespace
}  // namespace core
