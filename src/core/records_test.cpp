#include "core/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/path.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

TEST(NewRecordWav, NeverOverwritesARecordingOfTheSameSecond) {
  win::ScratchDir dir("records");
  std::vector<std::unique_ptr<asr::WavWriter>> open;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<asr::WavWriter> wav;
    std::string path;
    ASSERT_TRUE(NewRecordWav(dir.path(), "2025-03-07_14-05-09", &wav, &path).ok());
    paths.push_back(path);
    open.push_back(std::move(wav));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{dir.Join("2025-03-07_14-05-09.wav"),
                                             dir.Join("2025-03-07_14-05-09-2.wav"),
                                             dir.Join("2025-03-07_14-05-09-3.wav")}));
}

TEST(NewRecordWav, MissingFolderIsAnError) {
  win::ScratchDir dir("records");
  std::unique_ptr<asr::WavWriter> wav;
  std::string path;
  EXPECT_FALSE(NewRecordWav(dir.Join("nowhere"), "x", &wav, &path).ok());
  EXPECT_EQ(wav, nullptr);
}

TEST(ListRecords, WavFilesNewestNameFirst) {
  win::ScratchDir dir("records");
  const std::string one_second(44 + 32000, '\0');
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"2025-03-07_14-05-09.wav", one_second},
           {"2025-03-07_14-05-09-2.wav", "short"},
           {"2025-03-08_09-00-00_Встреча.wav", one_second},
           {"2025-03-08_09-00-00.wav", one_second},
           {"upper.WAV", one_second},
           {"notes.txt", "x"}}) {
    ASSERT_TRUE(win::WriteFileAtomic(dir.Join(name), bytes, 0644).ok()) << name;
  }
  std::filesystem::create_directory(base::PathFromUtf8(dir.Join("folder.wav")));

  EXPECT_EQ(
      ListRecords(dir.path()),
      (std::vector<Record>{
          {dir.Join("2025-03-08_09-00-00_Встреча.wav"), "2025-03-08_09-00-00_Встреча", 1.0, 32044},
          {dir.Join("2025-03-08_09-00-00.wav"), "2025-03-08_09-00-00", 1.0, 32044},
          {dir.Join("2025-03-07_14-05-09-2.wav"), "2025-03-07_14-05-09-2", 0.0, 5},
          {dir.Join("2025-03-07_14-05-09.wav"), "2025-03-07_14-05-09", 1.0, 32044},
      }));
  EXPECT_EQ(ListRecords(dir.Join("missing")), std::vector<Record>{});
}

TEST(ReadRecord, OneFileAsTheListWouldGiveItNow) {
  win::ScratchDir dir("records");
  const std::string path = dir.Join("2025-03-08_09-00-00_Встреча.wav");
  ASSERT_TRUE(win::WriteFileAtomic(path, "short", 0644).ok());
  Record r;
  ASSERT_TRUE(ReadRecord(path, &r));
  EXPECT_EQ(r, ListRecords(dir.path())[0]);
  ASSERT_TRUE(win::WriteFileAtomic(path, std::string(44 + 48000, '\0'), 0644).ok());
  ASSERT_TRUE(ReadRecord(path, &r));
  EXPECT_EQ(r, (Record{path, "2025-03-08_09-00-00_Встреча", 1.5, 48044}));
  EXPECT_FALSE(ReadRecord(dir.Join("missing.wav"), &r));
  EXPECT_EQ(r.Bytes, 48044) << "untouched on failure";
}

TEST(StampName, LocalTimeToTheSecond) {
  const std::string name = StampName(std::chrono::system_clock::now());
  ASSERT_EQ(name.size(), 19u);
  EXPECT_EQ(name[4], '-');
  EXPECT_EQ(name[10], '_');
  EXPECT_EQ(name[13], '-');
}

}  // namespace
}  // namespace core
