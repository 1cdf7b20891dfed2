#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "win/files.h"
#include "win/scratch_fake.h"
#include "win/shell.h"
#include "win/system.h"

namespace win {
namespace {

// Puts a recording "xdg-open" first on PATH: it writes its argument count and
// arguments, one a line, into a FIFO the test reads.
class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(dir_.Join("bin")).ok());
    fifo_ = dir_.Join("args");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + fifo_ + "'\n";
    ASSERT_TRUE(WriteFileAtomic(dir_.Join("bin/xdg-open"), script, 0755).ok());
    old_path_ = GetEnv("PATH").value_or("/usr/bin:/bin");
    SetEnv("PATH", dir_.Join("bin") + ":" + old_path_);
  }
  void TearDown() override { SetEnv("PATH", old_path_); }

  // What the fake received; fails the test when it never ran.
  std::string Received() {
    auto read = std::async(std::launch::async, [this] {
      std::ifstream in(fifo_);
      std::stringstream all;
      all << in.rdbuf();
      return all.str();
    });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "xdg-open was not started";
      ::close(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    }
    return read.get();
  }

  ScratchDir dir_{"shell"};
  std::string fifo_, old_path_;
};

TEST_F(ShellOpenTest, ThePathIsOneArgumentAndNeverAnOption) {
  struct Case {
    std::string path, received;
  } cases[] = {
      {"/tmp/Записи с пробелом/$HOME \"x\" `id`; rm -rf ~ *",
       "1\n/tmp/Записи с пробелом/$HOME \"x\" `id`; rm -rf ~ *\n"},
      {"-rf", "1\n./-rf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(ShellOpen(c.path).ok());
    EXPECT_EQ(Received(), c.received);
  }
}

TEST_F(ShellOpenTest, EmptyPathAndMissingOpener) {
  EXPECT_TRUE(ShellOpen("").Is(kErrEmptyPath));
  SetEnv("PATH", dir_.Join("nothing"));
  base::Error err = ShellOpen("/tmp");
  EXPECT_EQ(err.text().rfind("не удалось запустить xdg-open: ", 0), 0u) << err.text();
}

}  // namespace
}  // namespace win
