/*
 * Exercises the folder lock on Linux with real lock files, a second process and folder
 * permissions. The fixture points XDG_RUNTIME_DIR at a scratch folder, so locks land there, and
 * one test drops the variable to reach the fallback under TMPDIR. The /data paths are never
 * created here; they only feed the lock's name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "win/instance.h"
#include "win/scratch_fake.h"

namespace win {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  ScratchDir runtime_{"instance"};
};

TEST_F(InstanceLockTest, OneHolderPerFolder) {
  InstanceLock first, second, other;
  ASSERT_TRUE(first.Acquire("/data/Slogar").ok());
  EXPECT_TRUE(first.held());
  // Capitals and the trailing slash vanish in PathKey, so both paths give /data/slogar. A second
  // lock in the same process is still refused, since flock belongs to the open file, not the
  // process.
  EXPECT_TRUE(second.Acquire("/data/slogar/").Is(kErrAlreadyRunning));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(other.Acquire("/data/other").ok()) << "different folders run side by side";
  first.Release();
  EXPECT_TRUE(second.Acquire("/data/slogar").ok());
  EXPECT_TRUE(
      std::filesystem::exists(runtime_.Join("slogar-" + InstanceId("/data/slogar") + ".lock")));
}

TEST_F(InstanceLockTest, KilledHolderFreesTheLock) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstanceLock lock;
    char ok = lock.Acquire("/data/killed").ok() ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's write end closed, the read below returns 0 instead of hanging if the child
  // dies early.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  InstanceLock lock;
  EXPECT_TRUE(lock.Acquire("/data/killed").Is(kErrAlreadyRunning));
  kill(pid, SIGKILL);
  int st = 0;
  // Reaping waits until the child has fully ended, so the next Acquire cannot race with its exit.
  waitpid(pid, &st, 0);
  EXPECT_TRUE(lock.Acquire("/data/killed").ok());
}

TEST_F(InstanceLockTest, PrivateFolderWithoutRuntimeDir) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", runtime_.path().c_str(), 1);
  std::string own = runtime_.Join("slogar-" + std::to_string(getuid()));
  InstanceLock lock;
  base::Error err = lock.Acquire("/data/private");
  struct stat st {};
  // lstat does not follow links, so a link in this place would show its own mode.
  EXPECT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  lock.Release();

  // A folder that others can enter, or a link in its place, is refused.
  chmod(own.c_str(), 0755);
  EXPECT_FALSE(lock.Acquire("/data/private").ok());
  // The kind of error matters: on kErrAlreadyRunning a caller ends, on others it runs without a
  // lock.
  EXPECT_FALSE(lock.Acquire("/data/private").Is(kErrAlreadyRunning));
  std::filesystem::remove_all(own);
  std::filesystem::create_directory(runtime_.Join("elsewhere"));
  std::filesystem::create_directory_symlink(runtime_.Join("elsewhere"), own);
  EXPECT_FALSE(lock.Acquire("/data/private").ok());
  unsetenv("TMPDIR");
  EXPECT_TRUE(err.ok()) << err.text();
}

TEST_F(InstanceLockTest, AskWithoutListener) { EXPECT_FALSE(AskToShow("/data/nobody").ok()); }

}  // namespace
}  // namespace win
