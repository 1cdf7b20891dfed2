#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "win/files.h"
#include "win/scratch_fake.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// The folder's names, so a test can see that no temporary file is left.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(base::PathFromUtf8(dir))) {
    names.push_back(base::PathToUtf8(e.path().filename()));
  }
  return names;
}

TEST(WindowsFilesTest, CyrillicAndEmojiNamesRoundTrip) {
  ScratchDir dir("files");
  for (const char* name :
       {"Записи/Ответ мозга.txt", "🎙 диктовка/😀.json", "plain/a.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Join(name);
    const std::string folder = base::PathToUtf8(base::PathFromUtf8(path).parent_path());
    ASSERT_FALSE(MakeDirs(folder));
    ASSERT_FALSE(MakeDirs(folder));  // an existing folder is success
    ASSERT_FALSE(WriteFileAtomic(path, "первое", 0644));
    ASSERT_FALSE(WriteFileAtomic(path, "второе 🎙", 0644));
    std::string bytes;
    ASSERT_FALSE(ReadFile(path, &bytes));
    EXPECT_EQ(bytes, "второе 🎙");
    EXPECT_EQ(Names(folder),
              std::vector<std::string>{base::PathToUtf8(base::PathFromUtf8(path).filename())});
  }
}

// Another program has the target open. Sharing deletes (as our own opens
// do), the rename replaces it; without that it stays as it was, and no
// temporary file is left either way.
TEST(WindowsFilesTest, AtomicWriteWithTheTargetOpen) {
  struct Case {
    DWORD share;
    bool replaced;
  } cases[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {FILE_SHARE_READ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    ScratchDir dir("files-open");
    const std::string path = dir.Join("настройки.json");
    ASSERT_FALSE(WriteFileAtomic(path, "old", 0600));
    HANDLE held = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    base::Error err = WriteFileAtomic(path, "new", 0600);
    ::CloseHandle(held);
    std::string bytes;
    ASSERT_FALSE(ReadFile(path, &bytes));
    if (c.replaced) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(bytes, "new");
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(bytes, "old");
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"настройки.json"});
  }
}

TEST(WindowsFilesTest, PathsWithANulAreRefused) {
  ScratchDir dir("files-nul");
  const std::string path = dir.Join("a") + std::string(1, '\0') + "b";
  std::string bytes;
  EXPECT_TRUE(WriteFileAtomic(path, "x", 0644).Is(kErrBadPath));
  EXPECT_TRUE(ReadFile(path, &bytes).Is(kErrBadPath));
  EXPECT_TRUE(MakeDirs(path).Is(kErrBadPath));
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(WindowsFilesTest, ErrorsSpeakRussian) {
  ScratchDir dir("files-err");
  std::string bytes;
  base::Error err = ReadFile(dir.Join("нет.txt"), &bytes);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), dir.Join("нет.txt") + ": нет такого файла или папки");
  EXPECT_EQ(ErrnoText(ENOENT), "нет такого файла или папки");
  EXPECT_EQ(OsErrorText(ERROR_SHARING_VIOLATION), "файл занят");
}

}  // namespace
}  // namespace win
