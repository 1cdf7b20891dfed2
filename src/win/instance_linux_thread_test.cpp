#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "win/instance.h"
#include "win/scratch_fake.h"

namespace win {
namespace {

class ShowServerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override {
    server_.Stop();
    unsetenv("XDG_RUNTIME_DIR");
  }

  base::Error Start(const std::string& dir) {
    return server_.Start(dir, [this] { ++shows_; });
  }
  std::string socket_path(const std::string& dir) {
    return runtime_.Join("slogar-" + InstanceId(dir) + ".sock");
  }
  // Sends raw bytes to the socket of `dir`, the way a foreign program could,
  // and returns once the server has hung up. The server serves one client at
  // a time, so every request sent before has been handled by then.
  void SendRaw(const std::string& dir, const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path(dir);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    char b;
    while (read(fd, &b, 1) > 0) {
    }
    close(fd);
  }

  ScratchDir runtime_{"show"};
  std::atomic<int> shows_{0};
  ShowServer server_;  // last: stopped before the counter goes
};

TEST_F(ShowServerTest, ShowRequestReachesTheHolder) {
  // A stale socket file of an earlier run is replaced.
  std::ofstream(socket_path("/data/Show")) << "stale";
  ASSERT_TRUE(Start("/data/Show").ok());
  ASSERT_TRUE(AskToShow("/data/show/").ok());
  SendRaw("/data/show", "");
  EXPECT_EQ(shows_.load(), 1);
  EXPECT_FALSE(AskToShow("/data/other").ok());
}

TEST_F(ShowServerTest, OnlyTheExactRequestCounts) {
  ASSERT_TRUE(Start("/data/show").ok());
  for (const char* raw : {"", "sho", "shows", "show\n", "SHOW", "show please", "show"}) {
    SCOPED_TRACE(raw);
    SendRaw("/data/show", raw);
  }
  EXPECT_EQ(shows_.load(), 1);
}

TEST_F(ShowServerTest, OtherUsersAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string dir = "/data/show";
  std::string path = socket_path(dir);
  // The other user's process is forked before the server's thread exists.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(go[1]);
    char b;
    if (setuid(65534) != 0 || read(go[0], &b, 1) != 1) _exit(1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // The server may hang up before reading (it checks the peer first).
    send(fd, "show", 4, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    while (read(fd, &b, 1) > 0) {
    }
    _exit(0);
  }
  close(go[0]);
  ASSERT_TRUE(Start("/data/show").ok());
  // Let the other user reach the socket at all, so only the peer check
  // stands in the way.
  chmod(runtime_.path().c_str(), 0755);
  chmod(path.c_str(), 0777);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user reached the socket";
  SendRaw(dir, "");
  EXPECT_EQ(shows_.load(), 0);
}

TEST_F(ShowServerTest, StopRemovesTheSocket) {
  ASSERT_TRUE(Start("/data/show").ok());
  EXPECT_TRUE(std::filesystem::exists(socket_path("/data/show")));
  server_.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket_path("/data/show")));
  EXPECT_FALSE(AskToShow("/data/show").ok());
  server_.Stop();  // twice is harmless
}

}  // namespace
}  // namespace win
