#include "core/records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/path.h"
#include "core/session.h"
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

// A dictaphone recording killed (SIGKILL) after `samples` samples went
// through a session: the child process records, says so through the pipe
// and waits to be killed.
void RecordAndGetKilled(const std::string& folder, const std::string& stem, int64_t samples) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    Session s(Session::Options{.dictaphone = true});
    if (s.OpenWav(folder, stem)) _exit(1);
    std::vector<float> block(1600);
    for (int64_t at = 0; at < samples; at += 1600) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = ((at + i) % 200) / 400.0f;
      base::Error err;
      s.Take(block, &err);
      if (err) _exit(1);
    }
    const char done = 'y';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 0;
  const bool said = read(ready[0], &done, 1) == 1;
  close(ready[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(said) << "the recording child failed";
}

// Killed at any moment, a recording reads back but for its last second; the
// repair at the next start gives every file its full length.
TEST(RepairRecords, KilledRecordingsLoseNothingAfterTheRepair) {
  win::ScratchDir dir("records");
  const std::vector<int64_t> kills = {8000, 33600, 72000, 152000};  // 0.5, 2.1, 4.5, 9.5 s
  for (int64_t samples : kills) {
    SCOPED_TRACE(samples);
    RecordAndGetKilled(dir.path(), "k" + std::to_string(samples), samples);
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(dir.Join("k" + std::to_string(samples) + ".wav"), &bytes).ok());
    std::vector<float> x;
    int rate = 0;
    ASSERT_TRUE(asr::ReadWav(bytes, &x, &rate).ok());
    EXPECT_GE(static_cast<int64_t>(x.size()), samples - 16000);
  }
  std::vector<std::string> failed;
  std::vector<std::string> repaired = RepairRecords(dir.path(), &failed);
  EXPECT_TRUE(failed.empty());
  std::sort(repaired.begin(), repaired.end());
  EXPECT_EQ(repaired, (std::vector<std::string>{"k152000", "k33600", "k72000", "k8000"}));
  for (const Record& r : ListRecords(dir.path())) {
    SCOPED_TRACE(r.Name);
    int64_t samples = 0;
    std::from_chars(r.Name.data() + 1, r.Name.data() + r.Name.size(), samples);
    EXPECT_DOUBLE_EQ(r.Seconds, static_cast<double>(samples) / 16000);
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(r.Path, &bytes).ok());
    std::vector<float> x;
    int rate = 0;
    ASSERT_TRUE(asr::ReadWav(bytes, &x, &rate).ok());
    EXPECT_EQ(rate, 16000);
    ASSERT_EQ(static_cast<int64_t>(x.size()), samples);
    EXPECT_EQ(bytes.substr(0, 44), asr::WavHeader(2 * samples, 16000));
    EXPECT_NEAR(x[199], 199 / 400.0f, 1e-4);
  }
  // A second start finds nothing to mend.
  EXPECT_TRUE(RepairRecords(dir.path(), &failed).empty());
}

}  // namespace
}  // namespace core
