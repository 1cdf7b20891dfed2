#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "core/records.h"
#include "core/session.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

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
