/*
 * Runs setup::Download against test servers in the same process and checks what it leaves behind:
 * the target and part files, the Range headers sent, the waits taken and the progress reported.
 * The fixture owns the server, the clocks and the HTTP client. A test gives Serve a script that
 * picks a reply from the request's number, calls Get or Download, then looks at Requests(),
 * sleeps() and reports_. The request counter, the reports and the folder outlive one download, so
 * tests that loop over cases clear the ones they depend on before the next pass. Retry waits go to
 * a fake clock and need no real waiting.
 */
#include "setup/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "base/clock_fake.h"
#include "setup/testarchive.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using win::TestReply;
using win::TestRequest;
using win::TestServer;

// The first term repeats after 256 bytes and i / 251 breaks that cycle: byte 0 is 0, while byte
// 256 is 1. A body joined at the wrong offset therefore does not pass for the right one just
// because its pattern repeats.
std::string Content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return s;
}

// A clock that moves 50 ms forward every time it is read.
class SteppingClock : public base::Clock {
 public:
  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += milliseconds(50);
    return now_;
  }
  std::chrono::system_clock::time_point WallNow() override { return {}; }
  // The time now, without moving it.
  std::chrono::steady_clock::time_point Peek() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_;
};

// One progress call as Get recorded it. The stamp is taken with Peek(), since reading Now() would
// add 50 ms to the very gaps that ProgressIsSparseAndFinite measures.
struct Report {
  int64_t done, total;
  double speed;
  std::chrono::steady_clock::time_point at;  // on the stepping clock
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ClearProxyEnv();
    // Process number and test name keep tests that run side by side out of each other's folder;
    // what an earlier run left under the same name is removed first.
    dir_ = fs::temp_directory_path() /
           ("slogar-download-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // No test here moves this clock by hand, so the waits between attempts have to end by
    // themselves.
    clock_.set_auto_advance(true);
    http_ = win::NewHttp({TestServer::CaPem()});
  }
  void TearDown() override {
    // The server goes first: its handler uses this fixture's counter and must not run once the
    // fixture is being taken down.
    if (server_) server_->Stop();
    fs::remove_all(dir_);
  }

  // Starts a server whose handler gets the request's number (0-based).
  void Serve(std::function<TestReply(int, const TestRequest&)> script, bool tls = false) {
    // The counter goes on across servers. A script that treats request 0 specially needs count_ =
    // 0 before a second Serve in the same test.
    server_ = TestServer::Start(
        [this, script](const TestRequest& r) { return script(count_++, r); }, tls);
  }

  base::Error Get(const std::string& path, const std::string& sha256 = {}) {
    // Time is read through clock_ptr_, which a test may point at the stepping clock, while sleeps
    // go to clock_ in either case, so clock_.sleeps() lists the waits whichever clock is read.
    Net net{http_.get(), clock_ptr_, &clock_, std::chrono::seconds(1)};
    return Download(
        net, server_->Url(path), Target(), nullptr,
        [this](int64_t d, int64_t t, double s) {
          reports_.push_back({d, t, s, stepping_.Peek()});
        },
        sha256);
  }

  // SetUp does not create "sub", so a download that starts without a part file has to make the
  // folder itself.
  std::string Target() const { return (dir_ / "sub" / "file.bin").string(); }
  std::string Part() const { return Target() + ".part"; }
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    for (const TestRequest& r : server_->Requests()) out.push_back(r.Header("range"));
    return out;
  }

  fs::path dir_;
  base::FakeClock clock_;
  SteppingClock stepping_;
  base::Clock* clock_ptr_ = &clock_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<TestServer> server_;
  std::atomic<int> count_{0};
  std::vector<Report> reports_;
};

// Runs each case from a given part file and compares the Range headers of all requests in order;
// an empty string stands for a request without the header, that is, a fetch from the first byte.
// Whatever the route, the target must equal the content and the part file must be gone.
TEST_F(DownloadTest, ResumesAndRestarts) {
  const std::string content = Content(200000);
  const std::string half = content.substr(0, 100000);
  using Script = std::function<TestReply(int, const TestRequest&)>;
  struct Case {
    const char* name;
    std::string part;  // left by an earlier attempt
    Script script;
    std::vector<std::string> ranges;
  };
  // The last argument says whether the server heeds the Range header; with false it sends the
  // whole content, and the part on disk must be replaced, not extended.
  auto honour = [&](int, const TestRequest& r) { return TestServer::Serve(content, r, true); };
  const Case cases[] = {
      {"206 appends", content.substr(0, 1000), honour, {"bytes=1000-"}},
      {"200 starts again",
       "garbage-garbage",
       [&](int, const TestRequest& r) { return TestServer::Serve(content, r, false); },
       {"bytes=15-"}},
      {"206 from elsewhere starts again",
       content.substr(0, 1000),
       [&](int n, const TestRequest& r) {
         if (n > 0) return TestServer::Serve(content, r, true);
         // The client asked for bytes from 1000 on, but this reply is built for a made-up request
         // from 500. Appending it would repeat 500 bytes, so the second request is expected to
         // carry no range.
         TestReply bad = TestServer::Serve(
             content, TestRequest{"GET", "/", {{"range", "bytes=500-"}}, ""}, true);
         return bad;
       },
       {"bytes=1000-", ""}},
      {"416 on a complete part renames it", content, honour, {"bytes=200000-"}},
      {"other 416 deletes the part", content + "tail", honour, {"bytes=200004-", ""}},
      {"cut at half resumes from the half",
       "",
       [&](int n, const TestRequest& r) {
         TestReply reply = TestServer::Serve(content, r, true);
         // The cut counts bytes of this reply's body, not of the file. In the "cut twice" case
         // below, two cuts of 50000 bytes therefore leave 50000 and then 100000 bytes on disk.
         if (n == 0) reply.cut_after = 100000;
         return reply;
       },
       {"", "bytes=100000-"}},
      {"cut twice",
       "",
       [&](int n, const TestRequest& r) {
         TestReply reply = TestServer::Serve(content, r, true);
         if (n < 2) reply.cut_after = 50000;
         return reply;
       },
       {"", "bytes=50000-", "bytes=100000-"}},
      {"stall is a failed attempt",
       "",
       [&](int n, const TestRequest& r) {
         TestReply reply = TestServer::Serve(content, r, true);
         if (n == 0) {
           reply.cut_after = 100000;
           reply.stall = true;
         }
         return reply;
       },
       {"", "bytes=100000-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's target and part, so that the ranges depend on this case's part
    // alone.
    fs::remove_all(dir_ / "sub");
    if (!c.part.empty()) {
      fs::create_directories(dir_ / "sub");
      WriteAll(Part(), c.part);
    }
    count_ = 0;
    Serve(c.script);
    base::Error err = Get("/file.bin");
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(Ranges(), c.ranges);
    EXPECT_TRUE(ReadAll(Target()) == content);
    EXPECT_FALSE(fs::exists(Part()));
    server_->Stop();
  }
}

TEST_F(DownloadTest, FinalAnswersAreNotRetried) {
  Serve([](int, const TestRequest&) {
    TestReply r;
    r.status = 404;
    r.body = "no";
    return r;
  });
  base::Error err = Get("/missing");
  EXPECT_TRUE(err.Is(kErrNotFound));
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_TRUE(clock_.sleeps().empty());

  // These fail for plain http to another computer, a scheme other than http or https, no scheme,
  // no host, and a user name before the host. The request count stays at 1 afterwards, so nothing
  // was sent for them.
  for (const char* url : {"http://example.org/x", "ftp://127.0.0.1/x", "no address", "https://",
                          "https://user@host/x"}) {
    SCOPED_TRACE(url);
    Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)};
    EXPECT_EQ(Download(net, url, Target(), nullptr, nullptr).text(),
              std::string("неверный адрес загрузки: ") + url);
  }
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// A redirect that will not be followed fails at once, in words, without a
// retry: to plain http, or round in a circle.
TEST_F(DownloadTest, RefusedRedirectsAreNotRetried) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  auto plain = TestServer::Start([](const TestRequest&) { return TestReply{}; }, false);
  Serve(
      [&](int, const TestRequest& r) {
        TestReply reply;
        reply.status = 302;
        // The plain server runs on this computer, so its address alone would be allowed for a
        // download; what gets refused is the step from https down to http.
        reply.headers.emplace_back(
            "Location", r.target == "/to-http" ? plain->Url("/file.bin") : server_->Url(r.target));
        return reply;
      },
      true);
  const struct {
    const char* path;
    // For the circle this is the first request plus the five redirects that are followed; the
    // sixth redirect answer ends the download.
    size_t requests;
    const char* message;
  } cases[] = {{"/to-http", 1, "сервер перенаправил загрузку на недопустимый адрес"},
               {"/loop", 6, "слишком много перенаправлений"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    count_ = 0;
    base::Error err = Get(c.path);
    EXPECT_EQ(err.text(), c.message);
    EXPECT_EQ(count_.load(), static_cast<int>(c.requests));
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_FALSE(fs::exists(Part()));
  }
  EXPECT_TRUE(plain->Requests().empty());
  plain->Stop();
}

// A transfer cut or stalled mid-body ends its reports where it stopped, with
// a final (done, total, 0), before the retry reports again.
TEST_F(DownloadTest, ACutTransferReportsWhereItStopped) {
  const std::string content = Content(200000);
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stall" : "cut");
    fs::remove_all(dir_ / "sub");
    reports_.clear();
    count_ = 0;
    Serve([&](int n, const TestRequest& r) {
      TestReply reply = TestServer::Serve(content, r, true);
      if (n == 0) {
        reply.cut_after = 100000;
        reply.stall = stall;
      }
      return reply;
    });
    ASSERT_TRUE(Get("/file.bin").ok());
    // Ends as the index of the first report beyond 100000 bytes, so the report before it is the
    // last one made at the point of the cut. With done values 60000, 100000, 100000, 160000 it is
    // 3, and reports_[2] must carry speed 0.
    size_t retry = 0;
    while (retry < reports_.size() && reports_[retry].done <= 100000) ++retry;
    ASSERT_GT(retry, 0u);
    ASSERT_LT(retry, reports_.size());
    const Report& last = reports_[retry - 1];
    EXPECT_EQ(last.done, 100000);
    EXPECT_EQ(last.total, 200000);
    EXPECT_EQ(last.speed, 0);
    EXPECT_EQ(reports_.back().done, 200000);
    EXPECT_EQ(reports_.back().speed, 0);
    // The handler refers to this pass's loop variable, so the server stops before the pass ends.
    server_->Stop();
  }
}

TEST_F(DownloadTest, RedirectsAreFollowedHereAndCarryTheRangeButNotTheToken) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  const std::string content = Content(50000);
  std::unique_ptr<TestServer> plain = TestServer::Start(
      [&](const TestRequest& r) { return TestServer::Serve(content, r, true); }, false);
  std::unique_ptr<TestServer> files = TestServer::Start(
      [&](const TestRequest& r) { return TestServer::Serve(content, r, true); }, true);
  auto redirect = [](std::string to) {
    TestReply r;
    r.status = 307;
    r.headers.emplace_back("Location", std::move(to));
    return r;
  };
  Serve(
      [&](int, const TestRequest& r) {
        // A Location without a slash is resolved against the current path, so "other" after
        // "/relative" leads to "/other". The chain then goes through a path on the same host to a
        // full address on a second server.
        if (r.target == "/relative") return redirect("other");
        if (r.target == "/other") return redirect("/absolute");
        if (r.target == "/absolute") return redirect(files->Url("/file.bin"));
        if (r.target == "/to-plain") return redirect(plain->Url("/file.bin"));
        if (r.target == "/loop") return redirect("/loop");
        return redirect("/nowhere");
      },
      true);
  fs::create_directories(dir_ / "sub");
  // With 1000 bytes already there, the same range must appear at every hop, up to the server that
  // sends the body.
  WriteAll(Part(), content.substr(0, 1000));
  Net net{http_.get(), &clock_, &clock_, std::chrono::seconds(1)};
  const Expect expect{.token = "hf_T0ken", .token_origin = server_->Url("")};
  ASSERT_TRUE(Download(net, server_->Url("/relative"), Target(), nullptr, nullptr, expect).ok());
  EXPECT_TRUE(ReadAll(Target()) == content);
  std::vector<std::string> targets;
  for (const TestRequest& r : server_->Requests()) {
    targets.push_back(r.target);
    EXPECT_EQ(r.Header("authorization"), "Bearer hf_T0ken");
    EXPECT_EQ(r.Header("range"), "bytes=1000-");
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/relative", "/other", "/absolute"}));
  ASSERT_EQ(files->Requests().size(), 1u);
  EXPECT_EQ(files->Requests()[0].Header("range"), "bytes=1000-");
  // The second server is another origin, so it gets the range but no token.
  EXPECT_EQ(files->Requests()[0].Header("authorization"), "");

  EXPECT_EQ(Download(net, server_->Url("/to-plain"), Target(), nullptr, nullptr).text(),
            "сервер перенаправил загрузку на недопустимый адрес");
  EXPECT_TRUE(plain->Requests().empty());
  EXPECT_EQ(Download(net, server_->Url("/loop"), Target(), nullptr, nullptr).text(),
            "слишком много перенаправлений");
  EXPECT_TRUE(clock_.sleeps().empty());

  // A line break, bytes outside ASCII and a blank: each makes the token unfit, and the unchanged
  // request count shows that it was refused before anything was sent.
  for (const char* token : {"hf_a\nb", "hf_\xd1\x82", "hf_a b"}) {
    const size_t before = server_->Requests().size();
    EXPECT_TRUE(Download(net, server_->Url("/absolute"), Target(), nullptr, nullptr,
                         Expect{.token = token, .token_origin = server_->Url("")})
                    .Is(kErrBadToken));
    EXPECT_EQ(server_->Requests().size(), before);
  }
  plain->Stop();
  files->Stop();
}

TEST_F(DownloadTest, ServerErrorsAreRetriedWithGrowingWaits) {
  Serve([](int, const TestRequest&) {
    TestReply r;
    r.status = 500;
    r.reason = "Oops";
    return r;
  });
  base::Error err = Get("/file.bin");
  // The text after the code is the standard phrase for 500, not the "Oops" the server sent.
  EXPECT_EQ(err.text(),
            "связь рвётся раз за разом (сервер ответил 500 Internal Server Error); попробуйте "
            "позже — докачается с этого места");
  // One first attempt and 40 retries.
  EXPECT_EQ(server_->Requests().size(), 41u);
  std::vector<milliseconds> waits = clock_.sleeps();
  ASSERT_EQ(waits.size(), 40u);
  EXPECT_EQ(waits[0], milliseconds(2000));
  EXPECT_EQ(waits[1], milliseconds(4000));
  EXPECT_EQ(waits[6], milliseconds(14000));
  EXPECT_EQ(waits[7], milliseconds(15000));
  milliseconds sum{0};
  for (milliseconds w : waits) sum += w;
  // Seven growing waits, 2 + 4 + ... + 14 = 56 s, then 33 waits of 15 s = 495 s, make 551 s.
  EXPECT_EQ(sum, milliseconds(551000));
}

TEST_F(DownloadTest, DigestDecidesTheRename) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  const std::string content = "abc";
  Serve([&](int, const TestRequest& r) { return TestServer::Serve(content, r, true); }, true);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  base::Error err = Get("/pkg.tgz", std::string(64, '0'));
  // The name comes from the address, not from the target, which is file.bin.
  EXPECT_EQ(err.text(),
            "pkg.tgz не прошёл проверку: файл повреждён или подменён — скачайте его заново");
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_EQ(server_->Requests().size(), 1u);

  ASSERT_TRUE(Get("/pkg.tgz", abc).ok());
  EXPECT_EQ(ReadAll(Target()), content);
}

TEST_F(DownloadTest, UnknownLengthIsAcceptedAtAnyLength) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  const std::string content = Content(30000);
  // Neither form announces a length: one body ends with the connection, the other with its last
  // chunk. The total must therefore stay 0 in all reports, and the end of the body must not be
  // taken for a cut.
  for (TestReply::Length length : {TestReply::Length::kClose, TestReply::Length::kChunked}) {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(length)) + (tls ? " tls" : " plain"));
      fs::remove_all(dir_ / "sub");
      reports_.clear();
      Serve(
          [&](int, const TestRequest& r) {
            TestReply reply = TestServer::Serve(content, r, true);
            reply.length = length;
            return reply;
          },
          tls);
      base::Error err = Get("/file.bin");
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_TRUE(ReadAll(Target()) == content);
      ASSERT_FALSE(reports_.empty());
      for (const Report& r : reports_) EXPECT_EQ(r.total, 0);
      EXPECT_EQ(reports_.back().done, 30000);
      server_->Stop();
    }
  }
}

TEST_F(DownloadTest, ProgressIsSparseAndFinite) {
  clock_ptr_ = &stepping_;
  const std::string content = Content(2 << 20);
  Serve([&](int, const TestRequest& r) {
    TestReply reply = TestServer::Serve(content, r, true);
    reply.length = TestReply::Length::kChunked;  // many small reads
    return reply;
  });
  ASSERT_TRUE(Get("/file.bin").ok());
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_GT(reports_.front().done, 0);
  EXPECT_EQ(reports_.front().speed, 0);  // the first read comes too soon for a speed
  const Report& last = reports_.back();
  EXPECT_EQ(last.done, 2 << 20);
  EXPECT_EQ(last.speed, 0);
  for (const Report& r : reports_) {
    EXPECT_TRUE(std::isfinite(r.speed));
    EXPECT_GE(r.speed, 0);
  }
  // After the first, reports come more than 0.3 s apart (each read moves
  // this clock by 50 ms); the final report closes the file at once.
  for (size_t i = 1; i + 1 < reports_.size(); ++i) {
    EXPECT_GT(reports_[i].at - reports_[i - 1].at, milliseconds(300)) << i;
  }
}

}  // namespace
}  // namespace setup
