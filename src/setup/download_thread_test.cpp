// Cancelling a download from another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/clock_fake.h"
#include "setup/download.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

// Downloads run here with a cancel flag that the test sets while they are under way. Unlike in the
// DownloadTest fixture, the fake clock does not advance by itself, so a wait cannot simply run out
// and hide a flag that was ignored.
class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    dir_ = fs::temp_directory_path() /
           ("slogar-cancel-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    http_ = win::NewHttp({TestServer::CaPem()});
  }
  void TearDown() override {
    if (server_) server_->Stop();
    fs::remove_all(dir_);
  }
  std::string Target() const { return (dir_ / "file.bin").string(); }

  fs::path dir_;
  base::FakeClock clock_;  // time stands still: only the cancel flag ends a wait
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> server_;
  std::atomic<int32_t> cancel_{0};
};

TEST_F(CancelTest, StalledTransferEndsAndKeepsThePart) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  const std::string content(300000, 'c');
  server_ = TestServer::Start(
      [&](const TestRequest& r) {
        TestReply reply = TestServer::Serve(content, r, true);
        reply.cut_after = 100000;
        reply.stall = true;
        return reply;
      },
      true);
  std::promise<void> started;
  // Progress may be called many times, but a promise accepts one value and throws on the second,
  // so only the first call sets it.
  std::atomic<bool> signalled{false};
  Progress progress = [&](int64_t, int64_t, double) {
    if (!signalled.exchange(true)) started.set_value();
  };
  // A limit of 600 s keeps the stall from counting as a failed attempt first; the flag has to end
  // the transfer.
  Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(600)};
  auto result = std::async(std::launch::async, [&] {
    return Download(net, server_->Url("/file.bin"), Target(), &cancel_, progress);
  });
  started.get_future().wait();
  // The rest of the first 100000 bytes may still arrive; then nothing does.
  cancel_ = 1;
  base::Error err = result.get();
  EXPECT_TRUE(err.Is(kErrCancelled)) << err.text();
  // The part file stays for a later resume. It holds something, as a report was made before the
  // flag was set, and at most the 100000 bytes the server sends before it stalls.
  EXPECT_GT(fs::file_size(Target() + ".part"), 0u);
  EXPECT_LE(fs::file_size(Target() + ".part"), 100000u);
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(CancelTest, WaitBetweenAttemptsEndsWithoutAnotherRequest) {
  server_ = TestServer::Start(
      [](const TestRequest&) {
        TestReply reply;
        reply.status = 503;
        return reply;
      },
      false);
  Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)};
  auto result = std::async(std::launch::async, [&] {
    return Download(net, server_->Url("/file.bin"), Target(), &cancel_, nullptr);
  });
  while (clock_.waiting() == 0) std::this_thread::yield();
  // The loop above has seen the download thread waiting on the clock, so the flag is set during
  // the pause after the first 503, not during the request.
  cancel_ = 1;
  EXPECT_TRUE(result.get().Is(kErrCancelled));
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(CancelTest, FlagSetDuringTheBodyStopsBeforeTheNextWrite) {
  const std::string content(1 << 20, 'b');
  server_ = TestServer::Start(
      [&](const TestRequest& r) {
        TestReply reply = TestServer::Serve(content, r, true);
        reply.length = TestReply::Length::kChunked;
        return reply;
      },
      false);
  // A plain integer is enough: Download runs on the test's own thread here, and progress is called
  // on that same thread.
  int64_t seen = 0;
  Progress progress = [&](int64_t done, int64_t, double) {
    seen = done;
    cancel_ = 1;  // the first report asks for a stop
  };
  Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)};
  base::Error err = Download(net, server_->Url("/file.bin"), Target(), &cancel_, progress);
  EXPECT_TRUE(err.Is(kErrCancelled));
  // Equal sizes mean that the reported bytes were already in the file and that nothing was written
  // after the flag was set.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Target() + ".part")), seen);
  EXPECT_LT(seen, 1 << 20);
}

}  // namespace
}  // namespace setup
