#include "core/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/path.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
fs::perms Mode(const std::string& path) {
  return fs::status(base::PathFromUtf8(path)).permissions() & fs::perms::all;
}
#endif

// A data folder left by an older version and by killed saves: open folders,
// temporary files of saves that never finished, a recording cut off.
TEST(TidyDataDir, MakesTheFolderPrivateAndCleansWhatKillsLeft) {
  win::ScratchDir scratch("startup");
  const std::string dir = scratch.Join("data");
  ASSERT_TRUE(win::MakeDirs(dir + "/records").ok());
  fs::permissions(base::PathFromUtf8(dir), fs::perms(0755));
  fs::permissions(base::PathFromUtf8(dir + "/records"), fs::perms(0755));
  const std::vector<std::string> stale = {"config.json.tmp-0123456789ab",
                                          "prompts.json.tmp-abcdef012345"};
  std::vector<std::string> kept = {"config.json", "config.json.bad", "config.json.tmp-0123456789",
                                   "notes.txt"};
#ifndef _WIN32  // on Windows a name differing only in case is the stale file itself
  kept.push_back("config.json.tmp-0123456789AB");
#endif
  for (const std::string& name : stale)
    ASSERT_TRUE(win::WriteFileAtomic(dir + "/" + name, "{", 0600).ok());
  for (const std::string& name : kept)
    ASSERT_TRUE(win::WriteFileAtomic(dir + "/" + name, "{}", 0600).ok());
  ASSERT_TRUE(win::WriteFileAtomic(dir + "/records/x.tmp-0123456789ab", "", 0600).ok());
  const std::string cut = asr::WavHeader(0xFFFFFFFF, 16000) + std::string(3200, '\x01');
  ASSERT_TRUE(win::WriteFileAtomic(dir + "/records/2025-03-07_14-05-09.wav", cut, 0644).ok());

  const std::vector<std::string> log = TidyDataDir(dir);

#ifndef _WIN32  // Windows folders carry no POSIX mode
  EXPECT_EQ(Mode(dir), fs::perms::owner_all);
  EXPECT_EQ(Mode(dir + "/records"), fs::perms::owner_all);
#endif
  for (const std::string& name : stale)
    EXPECT_FALSE(fs::exists(base::PathFromUtf8(dir + "/" + name))) << name;
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(base::PathFromUtf8(dir + "/" + name))) << name;
  EXPECT_TRUE(fs::exists(base::PathFromUtf8(dir + "/records/x.tmp-0123456789ab")));
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(dir + "/records/2025-03-07_14-05-09.wav", &bytes).ok());
  EXPECT_EQ(bytes.substr(0, 44), asr::WavHeader(3200, 16000));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "удалён оставшийся временный файл config.json.tmp-0123456789ab",
                     "удалён оставшийся временный файл prompts.json.tmp-abcdef012345",
                     "запись 2025-03-07_14-05-09 была оборвана: заголовок восстановлен"}));

  // Nothing is left to do at the next start.
  EXPECT_TRUE(TidyDataDir(dir).empty());
}

TEST(TidyDataDir, MissingFolderIsNothingToDo) {
  win::ScratchDir scratch("startup");
  EXPECT_TRUE(TidyDataDir(scratch.Join("nowhere")).empty());
}

}  // namespace
}  // namespace core
