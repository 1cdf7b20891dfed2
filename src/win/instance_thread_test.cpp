#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "win/instance.h"
#include "win/scratch_fake.h"

namespace win {
namespace {

class ShowServerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  base::Error Start(const std::string& dir) {
    return server_.Start(dir, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      ++shows_;
      cv_.notify_all();
    });
  }
  // Sends raw bytes to the socket of `dir`, the way a foreign program could.
  void SendRaw(const std::string& dir, const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path(dir);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string socket_path(const std::string& dir) {
    return runtime_.Join("slogar-" + InstanceId(dir) + ".sock");
  }
  // Waits until `n` show requests have arrived.
  void WaitShows(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shows_ >= n; }));
  }
  int shows() {
    std::lock_guard<std::mutex> lock(mu_);
    return shows_;
  }

  ScratchDir runtime_{"show"};
  ShowServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  int shows_ = 0;
};

TEST_F(ShowServerTest, ShowRequestReachesTheHolder) {
  // A stale socket file of an earlier run is replaced.
  std::ofstream(socket_path("/data/Show")) << "stale";
  ASSERT_TRUE(Start("/data/Show").ok());
  ASSERT_TRUE(AskToShow("/data/show/").ok());
  WaitShows(1);
  EXPECT_FALSE(AskToShow("/data/other").ok());
}

TEST_F(ShowServerTest, OnlyTheExactRequestCounts) {
  ASSERT_TRUE(Start("/data/show").ok());
  for (const char* raw : {"", "sho", "shows", "show\n", "SHOW", "show please"}) {
    SCOPED_TRACE(raw);
    SendRaw("/data/show", raw);
  }
  // Requests are served one at a time, so once the real one is seen every
  // foreign one before it has been read and dropped.
  ASSERT_TRUE(AskToShow("/data/show").ok());
  WaitShows(1);
  EXPECT_EQ(shows(), 1);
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
