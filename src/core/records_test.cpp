/*
 * Tests how recordings are named, listed, read and deleted in a folder, together with the
 * transcript kept as a .json beside a .wav. The tests that touch files each build them in a
 * scratch folder of their own. A made-up recording is 44 bytes for the header plus 32000 bytes a
 * second, that is 16000 samples of two bytes, and the expected lengths follow from the file size.
 */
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

// The first recording takes the plain stem and the next ones add -2 and -3. The writers are kept
// in `open`, so a later name is chosen while the earlier recordings are still open.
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

// The .json is left without its .wav, so the stem is free and the new recording takes it without a
// suffix. The old transcript has to go then, or its text would pass for that of the new sound.
TEST(NewRecordWav, ANewRecordingHasNoTranscriptOfAnOldOne) {
  win::ScratchDir dir("records");
  const std::string stale = dir.Join("2025-03-07_14-05-09.json");
  ASSERT_TRUE(
      SaveTranscript(dir.Join("2025-03-07_14-05-09.wav"), {{{0, 1, 0, true, "старое"}}}).ok());
  std::unique_ptr<asr::WavWriter> wav;
  std::string path;
  ASSERT_TRUE(NewRecordWav(dir.path(), "2025-03-07_14-05-09", &wav, &path).ok());
  EXPECT_EQ(path, dir.Join("2025-03-07_14-05-09.wav"));
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(stale)));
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
  // The rows are given out of order. upper.WAV and notes.txt must stay out of the list, and so
  // must the directory made below, although its name ends in .wav.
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

  // Names compare without their extension: with it, "-2.wav" would sort below ".wav", since '-'
  // comes before '.', and the plain name would be listed ahead of "-2". Seconds are (32044 - 44) /
  // 32000 = 1.0, and a file shorter than the header counts as 0.0.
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

TEST(RecordTranscript, KeptBesideItsRecordAndDeletedWithIt) {
  win::ScratchDir dir("records");
  const std::string one_second(44 + 32000, '\0');
  const std::string wav = dir.Join("2025-03-07_14-05-09.wav");
  const std::string other = dir.Join("2025-03-08_09-00-00.wav");
  for (const std::string& path : {wav, other})
    ASSERT_TRUE(win::WriteFileAtomic(path, one_second, 0644).ok());
  EXPECT_EQ(TranscriptPath(wav), dir.Join("2025-03-07_14-05-09.json"));

  const Transcript t{{{0, 1, 0, true, "раз"}, {1, 2, 0, false, "два"}}};
  ASSERT_TRUE(SaveTranscript(wav, t).ok());
  ASSERT_TRUE(SaveTranscript(other, {}).ok());
  const Transcript second{{{0, 1, 1, true, "снова"}}};
  ASSERT_TRUE(SaveTranscript(wav, second).ok());  // the last one replaces it
  Transcript back;
  ASSERT_TRUE(LoadTranscript(wav, &back).ok());
  EXPECT_EQ(back, second);
  EXPECT_EQ(ListRecords(dir.path()).size(), 2u);

  EXPECT_TRUE(DeleteRecord(wav));
  for (const std::string& gone : {wav, TranscriptPath(wav)})
    EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(gone))) << gone;
  // A second deletion reports false because the recording is gone, and loading its transcript is
  // then an error, not an empty result.
  EXPECT_FALSE(DeleteRecord(wav));
  EXPECT_FALSE(LoadTranscript(wav, &back).ok());
  ASSERT_TRUE(LoadTranscript(other, &back).ok());  // the other record keeps its own
  EXPECT_EQ(back, Transcript{});
  EXPECT_EQ(ListRecords(dir.path()),
            (std::vector<Record>{{other, "2025-03-08_09-00-00", 1.0, 32044}}));
}

TEST(RecordTranscript, BrokenOrForeignFilesDoNotBreakTheList) {
  win::ScratchDir dir("records");
  const std::string one_second(44 + 32000, '\0');
  const std::string wav = dir.Join("2025-03-07_14-05-09.wav");
  ASSERT_TRUE(win::WriteFileAtomic(wav, one_second, 0644).ok());
  // The JSON is cut off in the middle: loading it gives kErrBadTranscript, while listing and
  // deleting the recording must still work.
  ASSERT_TRUE(win::WriteFileAtomic(TranscriptPath(wav), "{\"segments\": [", 0644).ok());
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("settings.json"), "{\"mode\": 1}", 0644).ok());
  std::filesystem::create_directory(base::PathFromUtf8(dir.Join("folder.json")));

  EXPECT_EQ(ListRecords(dir.path()),
            (std::vector<Record>{{wav, "2025-03-07_14-05-09", 1.0, 32044}}));
  Transcript t;
  EXPECT_TRUE(LoadTranscript(wav, &t).Is(kErrBadTranscript));
  EXPECT_TRUE(DeleteRecord(wav));
  EXPECT_EQ(ListRecords(dir.path()), std::vector<Record>{});
}

TEST(ReadRecord, OneFileAsTheListWouldGiveItNow) {
  win::ScratchDir dir("records");
  const std::string path = dir.Join("2025-03-08_09-00-00_Встреча.wav");
  ASSERT_TRUE(win::WriteFileAtomic(path, "short", 0644).ok());
  Record r;
  ASSERT_TRUE(ReadRecord(path, &r));
  EXPECT_EQ(r, ListRecords(dir.path())[0]);
  // The file grows between the two reads, so a result remembered from the first would show: 48000
  // / 32000 gives 1.5 seconds.
  ASSERT_TRUE(win::WriteFileAtomic(path, std::string(44 + 48000, '\0'), 0644).ok());
  ASSERT_TRUE(ReadRecord(path, &r));
  EXPECT_EQ(r, (Record{path, "2025-03-08_09-00-00_Встреча", 1.5, 48044}));
  EXPECT_FALSE(ReadRecord(dir.Join("missing.wav"), &r));
  EXPECT_EQ(r.Bytes, 48044) << "untouched on failure";
}

// The value depends on the clock and the time zone, so the test checks the shape:
// "2025-03-07_14-05-09" has 19 characters, with separators at 4, 10 and 13 among others.
TEST(StampName, LocalTimeToTheSecond) {
  const std::string name = StampName(std::chrono::system_clock::now());
  ASSERT_EQ(name.size(), 19u);
  EXPECT_EQ(name[4], '-');
  EXPECT_EQ(name[10], '_');
  EXPECT_EQ(name[13], '-');
}

}  // namespace
}  // namespace core
