/*
 * Runs the prompt history against real files in a temporary folder, with a fake clock that makes
 * the timestamps exact. Tests usually change a History and then load the same path again, which
 * shows that memory and file agree. Files written by hand provide the states that are slow or
 * impossible to reach through Add, such as a full list or damaged JSON.
 */
#include "brain/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/clock_fake.h"
#include "base/json.h"
#include "base/path.h"
#include "win/files.h"

namespace brain {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name keep parallel runs apart; leftovers under the same name are removed
    // before the folder is made.
    dir_ = base::PathToUtf8(fs::temp_directory_path()) + "/history_test_" +
           std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base::PathFromUtf8(dir_));
    ASSERT_TRUE(win::MakeDirs(dir_).ok());
    path_ = dir_ + "/промпты.json";
    // Items added before the clock is advanced therefore carry ts 1000.
    clock_.SetWallTime(std::chrono::system_clock::time_point(seconds(1000)));
  }
  void TearDown() override { fs::remove_all(base::PathFromUtf8(dir_)); }

  std::string FileText() {
    std::string bytes;
    EXPECT_TRUE(win::ReadFile(path_, &bytes).ok());
    return bytes;
  }
  void WriteFile(const std::string& text) {
    ASSERT_TRUE(win::WriteFileAtomic(path_, text, 0600).ok());
  }
  std::vector<std::string> Texts(const History& h) {
    std::vector<std::string> out;
    for (const HistoryItem& it : h.items()) out.push_back(it.text);
    return out;
  }
  // A history of n items "p0" (newest) .. "p<n-1>" (oldest).
  History Filled(int n, bool pinned) {
    // Written straight to the file, so order and pins are set without 100 calls to Add, each of
    // which would save.
    base::Json list = base::Json::array();
    for (int i = 0; i < n; ++i) {
      list.push_back({{"text", "p" + std::to_string(i)}, {"pinned", pinned}, {"ts", 1}});
    }
    WriteFile(list.dump());
    return LoadHistory(path_, clock_);
  }

  std::string dir_, path_;
  base::FakeClock clock_;
};

TEST_F(HistoryTest, ReAddMovesToFrontWithFreshTimeAndKeepsPin) {
  History h = LoadHistory(path_, clock_);
  EXPECT_TRUE(h.items().empty());
  h.Add("первый");
  h.Add("второй");
  h.TogglePin("первый");
  clock_.Advance(seconds(5));
  h.Add("первый");
  h.Add("");
  // Re-adding at 1000 + 5 seconds moves the item to the front with its pin, and the empty text
  // leaves no trace.
  EXPECT_EQ(h.items(), (std::vector<HistoryItem>{{"первый", true, 1005}, {"второй", false, 1000}}));
}

TEST_F(HistoryTest, FileRoundTripOwnerOnly) {
  History h = LoadHistory(path_, clock_);
  h.Add("а\"б");
  h.Add("в");
  h.TogglePin("в");
  // Fixes the exact bytes: one blank of indent per level and the member names in alphabetical
  // order.
  EXPECT_EQ(FileText(),
            "[\n {\n  \"pinned\": true,\n  \"text\": \"в\",\n  \"ts\": 1000\n },\n {\n  "
            "\"pinned\": false,\n  \"text\": \"а\\\"б\",\n  \"ts\": 1000\n }\n]");
#ifndef _WIN32  // Windows files carry no POSIX mode
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(LoadHistory(path_, clock_).items(), h.items());

  h.Remove("нет такого");  // rewrites the file unchanged
  EXPECT_EQ(LoadHistory(path_, clock_).items(), h.items());
  h.Remove("а\"б");
  EXPECT_EQ(Texts(LoadHistory(path_, clock_)), std::vector<std::string>{"в"});
}

TEST_F(HistoryTest, LimitDropsTheOldestUnpinned) {
  History h = Filled(100, false);
  h.TogglePin("p99");  // the oldest is pinned: the next oldest goes
  h.Add("новый");
  ASSERT_EQ(h.items().size(), 100u);
  EXPECT_EQ(h.items().front().text, "новый");
  // Of 101 items p98 goes, as p99 is pinned; p97 and p99 end up next to each other.
  EXPECT_EQ(h.items()[98].text, "p97");
  EXPECT_EQ(h.items()[99].text, "p99");
}

TEST_F(HistoryTest, AllPinnedGrowsAndKeepsTheNewItem) {
  History h = Filled(100, true);
  h.Add("новый");
  // No unpinned item but the new one exists, so nothing is dropped and the list exceeds the limit.
  ASSERT_EQ(h.items().size(), 101u);
  EXPECT_EQ(h.items().front(), (HistoryItem{"новый", false, 1000}));
  h.Add("ещё");  // now the earlier new one is the only unpinned item
  ASSERT_EQ(h.items().size(), 101u);
  EXPECT_EQ(h.items()[0].text, "ещё");
  EXPECT_EQ(h.items()[1].text, "p0");
  EXPECT_EQ(LoadHistory(path_, clock_).items().size(), 101u);
}

TEST_F(HistoryTest, DamagedFileGivesEmptyHistoryReplacedOnAdd) {
  // Covers broken syntax, valid JSON that is not an array, members of the wrong type, a good item
  // followed by a bad one, and a byte order mark before an empty list.
  const char* files[] = {"{broken",
                         "null",
                         "{}",
                         R"([{"text":5}])",
                         R"([{"text":"a","pinned":"yes"}])",
                         R"([{"text":"a","ts":1.5}])",
                         R"([{"text":"a"}, 3])",
                         "\xEF\xBB\xBF[]"};
  for (const char* text : files) {
    SCOPED_TRACE(text);
    WriteFile(text);
    History h = LoadHistory(path_, clock_);
    EXPECT_TRUE(h.items().empty());
    h.Add("новый");
    EXPECT_EQ(Texts(LoadHistory(path_, clock_)), std::vector<std::string>{"новый"});
  }
  // In contrast, a null member and an unknown one are accepted, and a missing ts reads as 0.
  WriteFile(R"([{"text":"a","pinned":null,"extra":1}])");
  EXPECT_EQ(LoadHistory(path_, clock_).items(), (std::vector<HistoryItem>{{"a", false, 0}}));
}

TEST_F(HistoryTest, FailedWriteKeepsTheList) {
  // The parent folder does not exist, so loading finds nothing and the save in Add fails; the item
  // must stay in memory and the folder must not be created.
  History h = LoadHistory(dir_ + "/нет/prompts.json", clock_);
  h.Add("текст");
  EXPECT_EQ(Texts(h), std::vector<std::string>{"текст"});
  EXPECT_FALSE(fs::exists(base::PathFromUtf8(dir_ + "/нет")));
}

}  // namespace
}  // namespace brain
