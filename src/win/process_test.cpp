// The process starter on every system, with this test program itself as the
// child (process_testing.h).
#include "win/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/path.h"
#include "win/files.h"
#include "win/process_testing.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace win {

// The child modes of one system only.
#ifdef _WIN32
void ChildExtras(const std::string&) {}
#else
void ChildExtras(const std::string& mode);  // process_linux_test.cpp
#endif

namespace {

// Disabled so that a normal run passes over it; ChildOptions adds the flag and filter that run it
// alone in the child.
TEST(ProcessChild, DISABLED_ChildBody) {
  const std::string mode = GetEnv("SLOGAR_PROCESS_CHILD").value_or("");
  if (mode == "folder") {
    std::printf("folder=%s\n", base::PathToUtf8(std::filesystem::current_path()).c_str());
  } else if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::hours(1));
  } else {
    ChildExtras(mode);
  }
}

TEST(ProcessAnywhereTest, ChildRunsInItsFolder) {
  ScratchDir dir("process");
  // The space and the non-ASCII letters check that the folder name survives the way to the child
  // and back.
  const std::string folder = dir.Join("папка движка");
  ASSERT_TRUE(MakeDirs(folder).ok());
  LogFile log;
  ASSERT_TRUE(LogFile::Create(dir.Join("out.log"), 0644, &log).ok());
  ProcessOptions o = ChildOptions("folder", &log);
  o.dir = folder;
  Process p;
  base::Error err = Process::Start(o, &p);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(p.Wait().ok());
  std::string out;
  ASSERT_TRUE(ReadFile(dir.Join("out.log"), &out).ok());
  const size_t at = out.find("folder=");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips the 7 characters of "folder=" and stops before the line end: found at 100 with the line
  // end at 120, the path is 13 bytes.
  const std::string got = out.substr(at + 7, out.find_first_of("\r\n", at) - at - 7);
  std::error_code ec;
  // Asks whether both paths lead to the same folder, since the child may report another spelling,
  // such as one with links resolved.
  EXPECT_TRUE(std::filesystem::equivalent(base::PathFromUtf8(got), base::PathFromUtf8(folder), ec))
      << got;
}

TEST(ProcessAnywhereTest, MissingFolderIsAStartError) {
  ScratchDir dir("process");
  ProcessOptions o = ChildOptions("folder", nullptr);
  o.dir = dir.Join("нет");
  Process p;
  base::Error err = Process::Start(o, &p);
  // rfind from position 0 tests the prefix only, as the reason after it depends on the system.
  EXPECT_EQ(err.text().rfind("не удалось запустить " + o.exe + ": ", 0), 0u) << err.text();
  EXPECT_EQ(p.id(), 0);
}

TEST(ProcessAnywhereTest, TimedWaitSeesTheEnd) {
  Process p;
  ASSERT_TRUE(Process::Start(ChildOptions("sleep", nullptr), &p).ok());
  ExitStatus st;
  EXPECT_FALSE(p.WaitFor(std::chrono::milliseconds(0), &st));
  EXPECT_FALSE(p.WaitFor(std::chrono::milliseconds(50), &st));
  EXPECT_GT(p.id(), 0);
  p.Kill();
  // The two minutes are only an upper bound; the wait returns once the killed child has ended.
  EXPECT_TRUE(p.WaitFor(std::chrono::minutes(2), &st));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(p.id(), 0);
  ExitStatus again;
  // Even with timeout 0 the stored status comes back, since the child was already collected.
  EXPECT_TRUE(p.WaitFor(std::chrono::milliseconds(0), &again));
  EXPECT_EQ(again.Text(), st.Text());
  p.Kill();  // nothing left to kill
}

}  // namespace
}  // namespace win
