/*
 * Runs the store against real files in a scratch folder, using Put to plant them and Has to see
 * what is left. The id and round-trip tests need no folder; the others cover refused ids, broken
 * texts, retention and deletion. Several place foreign files beside the kept ones, since sparing
 * those matters as much as removing the right ones.
 */
#include "core/dictations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "core/records.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class DictationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kept.Prepare().ok()); }
  // The default single byte serves tests that need only the file's presence, not its content.
  void Put(const std::string& name, const std::string& bytes = "x") {
    ASSERT_TRUE(win::WriteFileAtomic(kept.folder() + "/" + name, bytes, 0600).ok());
  }
  // Looks at the entry itself, so a link counts as present whatever it points to.
  bool Has(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(base::PathFromUtf8(kept.folder() + "/" + name), ec));
  }
  // Goes through List, so it sees only ids with audio; leftover texts must be checked with Has.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const Dictation& d : kept.List()) ids.push_back(d.id);
    return ids;
  }

  win::ScratchDir dir{"dictations"};
  // Must stay declared after dir: members are initialised in order, and this one takes its path
  // from dir.
  Dictations kept{dir.Join("dictations")};
};

TEST(DictationIdTest, OnlyStampNamesAreIds) {
  struct Case {
    const char* id;
    bool ok;
  };
  // The suffix cases sit at the limits: "-9999" is the longest allowed, "-10000" is one character
  // too long, "-0" starts with a zero and a bare "-" has no digit.
  for (const Case& c : {Case{"2025-03-07_14-05-09", true},
                        {"2025-03-07_14-05-09-2", true},
                        {"2025-03-07_14-05-09-9999", true},
                        {"2025-03-07_14-05-09-0", false},
                        {"2025-03-07_14-05-09-10000", false},
                        {"2025-03-07_14-05-09-", false},
                        {"2025-03-07_14-05-09.wav", false},
                        {"2025-03-07 14-05-09", false},
                        {"../x", false},
                        {"/etc/passwd", false},
                        {"2025-03-07_14-05-09/../../x", false},
                        {"..\\2025-03-07_14-05-09", false},
                        {"", false}}) {
    EXPECT_EQ(IsDictationId(c.id), c.ok) << c.id;
  }
}

TEST(DictationIdTest, EntriesRoundTripAndBadOnesAreRefused) {
  DictationEntry e;
  e.transcript.segments.push_back({0, 2.5, 0, true, "Добрый день"});
  e.target = "window:Блокнот";
  e.brain = "Добрый день!";
  e.has_again = true;
  // Differs from the first transcript only in its capital letter, enough for the comparison to
  // notice if the two were swapped.
  e.again.segments.push_back({0, 2.5, 0, true, "добрый день"});
  DictationEntry back;
  ASSERT_TRUE(ParseDictation(DumpDictation(e), &back).ok());
  EXPECT_EQ(back, e);
  // The first two fail as transcripts, the third has a number for a target, and in the last the
  // outer transcript is fine but the nested one is not.
  for (const char* bad : {"", "[]", R"({"segments": [], "target": 5})",
                          R"({"segments": [], "again": {"segments": 1}})"}) {
    EXPECT_TRUE(ParseDictation(bad, &back).Is(kErrBadTranscript)) << bad;
  }
}

TEST_F(DictationsTest, BadAndUnknownIdsAreNotFound) {
  Put("2025-03-07_14-05-09.wav");
  fs::create_directories(base::PathFromUtf8(dir.Join("x")));
  // Lies where "../x" plus ".wav" would lead from the folder, so a real file is there and only the
  // id check can refuse it.
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("x.wav"), "outside", 0600).ok());
  std::string wav;
  const std::vector<std::string> ids = {"../x", "/etc/passwd", dir.Join("x"),
                                        "2025-03-07_14-05-10"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(kept.Find(id, &wav).Is(kErrDictationNotFound));
    EXPECT_TRUE(kept.Delete(id).Is(kErrDictationNotFound));
    // The last id is well formed and merely has no files; Save would accept it and create one, so
    // it is left out here.
    if (!IsDictationId(id)) {
      EXPECT_TRUE(kept.Save(id, {}).Is(kErrDictationNotFound));
    }
  }
  EXPECT_TRUE(win::ReadFile(dir.Join("x.wav"), &wav).ok()) << "the file outside stays";
  ASSERT_TRUE(kept.Find("2025-03-07_14-05-09", &wav).ok());
  EXPECT_EQ(wav, kept.folder() + "/2025-03-07_14-05-09.wav");
}

TEST_F(DictationsTest, ABrokenTextIsKeptAsBadAndTheAudioListedWithout) {
  Put("2025-03-07_14-05-09.wav");
  Put("2025-03-07_14-05-09.json", "{\"segments\": [");
  Put("2025-03-08_10-00-00.json", DumpDictation({}));  // a text without its audio
  // This call does the renaming checked below: List loads the text, and Load sets the broken one
  // aside.
  const std::vector<Dictation> list = kept.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "2025-03-07_14-05-09");
  EXPECT_FALSE(list[0].has_text);
  EXPECT_TRUE(Has("2025-03-07_14-05-09.json.bad"));
  EXPECT_FALSE(Has("2025-03-07_14-05-09.json"));
}

// Older than the days first, then beyond the count, newest kept; on a fake
// "now", in whatever time zone the machine is.
TEST_F(DictationsTest, RetentionByAgeThenByCount) {
  const auto now = std::chrono::system_clock::from_time_t(1741356309);  // 2025-03-07
  auto ago = [&](int hours) { return StampName(now - std::chrono::hours(hours)); };
  // Written in the order List should return. The "-2" comes before its plain twin because, of two
  // texts with the same beginning, the longer compares greater.
  const std::vector<std::string> ids = {ago(1), ago(2), ago(48) + "-2", ago(48), ago(24 * 6)};
  for (const std::string& id : ids) {
    Put(id + ".wav");
    Put(id + ".json", DumpDictation({}));
  }
  Put("notes.txt");
  // Three days put the cutoff at 72 hours: the dictation of 144 hours ago goes, those of 48 stay,
  // and 1000 is too high to matter.
  kept.Prune(now, 3, 1000);
  EXPECT_EQ(Ids(), std::vector<std::string>(ids.begin(), ids.begin() + 4));
  // The same cutoff spares all four, so now the count alone removes the two of 48 hours ago.
  kept.Prune(now, 3, 2);
  EXPECT_EQ(Ids(), std::vector<std::string>(ids.begin(), ids.begin() + 2));
  // Checked separately because Ids() would not show a text left behind without its audio.
  EXPECT_FALSE(Has(ago(48) + ".json"));
  EXPECT_TRUE(Has("notes.txt"));
}

TEST_F(DictationsTest, DeleteAllSparesForeignFilesAndLinkTargets) {
  Put("2025-03-07_14-05-09.wav");
  Put("2025-03-07_14-05-09.json", DumpDictation({}));
  Put("2025-03-07_14-05-09.json.bad");
  Put("notes.txt");
  Put("2025-03-07_14-05-09.txt");
#ifndef _WIN32  // links need privileges there
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("precious.wav"), "keep", 0600).ok());
  fs::create_symlink(base::PathFromUtf8(dir.Join("precious.wav")),
                     base::PathFromUtf8(kept.folder() + "/2025-03-08_10-00-00.wav"));
#endif
  // Three files under one id count as one dictation. The link has a valid stamp name but is not a
  // regular file, so it is neither counted nor removed.
  EXPECT_EQ(kept.DeleteAll(), 1);
  for (const char* gone :
       {"2025-03-07_14-05-09.wav", "2025-03-07_14-05-09.json", "2025-03-07_14-05-09.json.bad"}) {
    EXPECT_FALSE(Has(gone)) << gone;
  }
  EXPECT_TRUE(Has("notes.txt"));
  // A stamp name alone is not enough: the suffix must be one of the store's own.
  EXPECT_TRUE(Has("2025-03-07_14-05-09.txt"));
#ifndef _WIN32
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(dir.Join("precious.wav"), &bytes).ok());
  EXPECT_EQ(bytes, "keep");
  EXPECT_TRUE(Has("2025-03-08_10-00-00.wav")) << "the link itself is not ours to remove";
#endif
}

}  // namespace
}  // namespace core
