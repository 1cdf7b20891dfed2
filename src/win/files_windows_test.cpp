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

// Another program holds the target open (readers of a settings file do):
// the rename cannot replace it, so after its retries the write fails, the
// target stays as it was and no temporary file is left; once the holder has
// closed it, the write goes through.
TEST(WindowsFilesTest, AtomicWriteWithTheTargetOpen) {
  for (DWORD share :
       {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share);
    ScratchDir dir("files-open");
    const std::string path = dir.Join("настройки.json");
    ASSERT_FALSE(WriteFileAtomic(path, "old", 0600));
    HANDLE held = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFileAtomic(path, "new", 0600));
    std::string bytes;
    ASSERT_FALSE(ReadFile(path, &bytes));  // our own open shares with the holder
    EXPECT_EQ(bytes, "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"настройки.json"});
    ::CloseHandle(held);
    ASSERT_FALSE(WriteFileAtomic(path, "new", 0600));
    ASSERT_FALSE(ReadFile(path, &bytes));
    EXPECT_EQ(bytes, "new");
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
