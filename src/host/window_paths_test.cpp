/*
 * Checks both path functions against a real folder tree on disk. The fixture builds the tree anew
 * for each test and notes in links_ whether symbolic links could be made; the tests then walk
 * tables of paths with the expected answer and skip the rows marked as links when they could not.
 */
#include "host/window_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "win/scratch_fake.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Join("data");
    fs::create_directories(data_ + "/records");
    // Shares the prefix "records" with the real folder, so a plain string comparison would wrongly
    // accept c.wav in it.
    fs::create_directories(data_ + "/records2");
    fs::create_directories(data_ + "/brain/models");
    fs::create_directories(dir_.Join("outside"));
    for (const char* f : {"records/a.wav", "records/b.txt", "records2/c.wav", "d.wav"})
      std::ofstream(data_ + "/" + f) << "x";
    // Windows lets only some accounts make links (wine none): there the
    // cases with links are left out.
    std::error_code file_err, dir_err;
    // The target is a regular .wav file, so the refusal expected below can come only from this
    // being a link.
    fs::create_symlink(data_ + "/d.wav", data_ + "/records/link.wav", file_err);
    fs::create_directory_symlink(dir_.Join("outside"), data_ + "/away", dir_err);
    links_ = !file_err && !dir_err;
#ifndef _WIN32
    // A fatal failure in SetUp keeps the test body from running, so the link rows are not skipped
    // unnoticed here.
    ASSERT_TRUE(links_) << file_err.message() << " " << dir_err.message();
#endif
  }
  win::ScratchDir dir_{"paths"};
  std::string data_;
  bool links_ = false;
};

TEST_F(PathsTest, FoldersOnlyInsideTheDataDirectory) {
  const struct {
    const char* sub;
    bool ok;
    const char* want;  // relative to data; nullptr: the data directory
    bool link = false;
  } cases[] = {
      {"", true, nullptr},
      {"records", true, "records"},
      {"brain/models", true, "brain/models"},
      {"records/../brain", true, "brain"},
      {"..", false, nullptr},
      {"../outside", false, nullptr},
      {"away", false, nullptr, true},  // a link out of the folder
      {"/etc", false, nullptr},
      {"records/a.wav", false, nullptr},  // not a folder
      {"nope", false, nullptr},
  };
  for (const auto& c : cases) {
    if (c.link && !links_) continue;
    SCOPED_TRACE(c.sub);
    std::string out;
    EXPECT_EQ(FolderInData(data_, c.sub, &out), c.ok);
    if (c.ok) {
      // FolderInData returns a canonical path, so the expected one is resolved as well; otherwise
      // a scratch folder reached through a link would fail the comparison.
      const std::string want = fs::canonical(c.want ? data_ + "/" + c.want : data_).string();
      EXPECT_EQ(out, want);
    }
  }
}

TEST_F(PathsTest, RecordsOnlyDirectlyInRecords) {
  // Most refused rows stop at different checks: b.txt at the extension, d.wav at the parent
  // comparison, missing.wav only at the final file type.
  const struct {
    std::string path;
    bool ok;
    bool link = false;
  } cases[] = {
      {data_ + "/records/a.wav", true},
      {data_ + "/records/b.txt", false},
      {data_ + "/records2/c.wav", false},  // a prefix of the name is not the folder
      {data_ + "/d.wav", false},
      {data_ + "/records/../d.wav", false},
      {data_ + "/records/link.wav", false, true},  // a link
      {data_ + "/records/missing.wav", false},
      {"records/a.wav", false},  // relative
      {data_ + "/records", false},
  };
  for (const auto& c : cases) {
    if (c.link && !links_) continue;
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsRecordPath(data_, c.path), c.ok);
  }
}

}  // namespace
}  // namespace host
