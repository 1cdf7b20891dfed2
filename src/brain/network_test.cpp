/*
 * Runs brain::Chat through NetworkFn and the real HTTP client against peers on loopback, so the
 * transport and the wording of its errors are tested together. A test starts a server with a reply
 * handler, calls Ask with its URL, then checks the ChatResult, the requests the server kept and
 * the entries in log_. Ask builds a new HTTP client each time, but log_ lasts for the whole test,
 * so entries add up in call order and are picked by index. SilentPeer stands in for peers that
 * send no reply at all.
 */
#include "brain/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/json.h"
#include "win/http.h"
#include "win/http_testserver.h"
#include "win/system.h"

namespace brain {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The middle and the last four characters are searched for apart: the log must not hold the
// middle, but must show the ending after the mask.
constexpr char kKey[] = "sk-TEST-0123456789abcdefWXYZ";

win::TestReply Json(int status, const std::string& body) {
  win::TestReply r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// A loopback peer that answers nothing: it either never accepts (a request
// waits for its timeout) or reads each request and hangs up (no reply).
class SilentPeer {
 public:
  explicit SilentPeer(bool hang_up) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back for Url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    // Without the thread the kernel still completes connections into the listen backlog, so a
    // client connects, sends and then waits until its own timeout.
    if (!hang_up) return;
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        ::close(c);
      }
    });
  }
  // The order matters: the shutdown makes accept4 fail, which ends the thread's loop, and the
  // descriptor is closed only after the join, as the thread uses it until then.
  ~SilentPeer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Chat over the real HTTP client against a scripted server on loopback.
class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could take the loopback requests away from the test servers.
    // The variables are removed for the whole process and not put back.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      win::UnsetEnv(v);
    }
    log_.SetOn(true);
  }

  // The default options trust the test server's authority; a test passes empty options to have the
  // certificate refused.
  ChatResult Ask(const std::string& base, milliseconds timeout = seconds(30),
                 const win::HttpOptions& options = {win::TestServer::CaPem()}) {
    auto http = win::NewHttp(options);
    Client client{NetworkFn(*http), &base::SystemClock(), &log_};
    return Chat(client, {.base = base, .messages = {{"system", "с"}, {"user", "Купить хлеб."}},
                         .key = kKey, .model = "m", .no_think = true, .timeout = timeout});
  }

  // Whole entries are dumped and joined, so a search covers each field that ToJson writes.
  std::string Logged() {
    std::string all;
    for (const DebugEntry& e : log_.List()) all += base::Dump(ToJson(e));
    return all;
  }

  RequestLog log_;
};

TEST_F(NetworkTest, RequestReachesTheServerAndTheAnswerComesBack) {
  auto server = win::TestServer::Start([](const win::TestRequest&) {
    return Json(200, R"({"choices":[{"message":{"content":"<think>м</think>- хлеб"}}]})");
  }, true);
  // The base ends in a slash, yet the target checked below has no double one.
  ChatResult r = Ask(server->Url("/v1/"));
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.answer, "- хлеб");
  EXPECT_EQ(r.thinking, "м");
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  // The key is in no log entry, only its masked form.
  const std::string logged = Logged();
  EXPECT_EQ(logged.find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(logged.find("Bearer ***WXYZ"), std::string::npos);
  EXPECT_NE(logged.find("enable_thinking"), std::string::npos);
}

TEST_F(NetworkTest, StatusesAndBrokenAnswers) {
  // The address the 302 points to. Its request list must stay empty to the end of the test.
  std::unique_ptr<win::TestServer> elsewhere = win::TestServer::Start(
      [](const win::TestRequest&) { return Json(200, "{}"); }, false);
  const std::string elsewhere_url = elsewhere->Url("/v1/chat/completions");
  auto server = win::TestServer::Start([&](const win::TestRequest& req) {
    const std::string& t = req.target;
    // Chat appends its endpoint to the base, so "/401" arrives as "/401/chat/completions" and only
    // the prefix is compared.
    if (t.rfind("/401", 0) == 0) return Json(401, "{}");
    if (t.rfind("/500", 0) == 0) return Json(500, R"([{"error":{"message":"упало"}}])");
    if (t.rfind("/302", 0) == 0) {
      win::TestReply r = Json(302, "");
      r.headers.emplace_back("Location", elsewhere_url);
      return r;
    }
    if (t.rfind("/big", 0) == 0) {
      // 5 MiB of a valid answer: only 4 MiB are read, which no longer decode.
      return Json(200, R"({"choices":[{"message":{"content":")" + std::string(5 << 20, 'a') +
                           R"("}}]})");
    }
    win::TestReply r = Json(200, R"({"choices":[{"message":{"content":"Ответ"}}]})");
    // "/cut" and "/stall" both end up here. Ten bytes leave the JSON incomplete, and since the
    // status has already arrived, the result is an empty answer and not a transport error.
    r.cut_after = 10;
    r.stall = t.rfind("/stall", 0) == 0;
    return r;
  }, false);
  struct Case {
    const char* path;
    const char* err;
  };
  const Case cases[] = {
      {"/401", "нужен ключ доступа"},
      {"/500", "сервер ответил 500: упало"},
      {"/302", "сервер ответил 302"},
      {"/big", "нейронка ничего не ответила"},
      {"/cut", "нейронка ничего не ответила"},
      {"/stall", "нейронка ничего не ответила"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The short timeout bounds "/stall", which would otherwise wait for Ask's default of 30
    // seconds.
    ChatResult r = Ask(server->Url(c.path), seconds(2));
    EXPECT_EQ(r.err.text(), c.err);
  }
  EXPECT_TRUE(elsewhere->Requests().empty());  // the redirect was not followed
  std::vector<DebugEntry> log = log_.List();
  ASSERT_EQ(log.size(), std::size(cases));
  // Each case adds one entry in table order, so index 3 is "/big".
  EXPECT_EQ(log[3].status, 200);
  // The logged body is shortened too, and its note gives the bytes read, 4 * 1024 * 1024 =
  // 4194304, not the 5 MiB sent.
  EXPECT_NE(log[3].resp_body.find("[обрезано, всего 4194304 байт]"), std::string::npos);
  EXPECT_EQ(log[3].err, "");
}

TEST_F(NetworkTest, TransportFailuresAreWorded) {
  auto secure = win::TestServer::Start([](const win::TestRequest&) { return Json(200, "{}"); },
                                       true);
  // A certificate from an authority the client does not trust.
  ChatResult r = Ask(secure->Url("/v1"), seconds(30), win::HttpOptions{});
  EXPECT_EQ(r.err.text(), "ошибка защищённого соединения");

  // The URL is copied while the server exists; once it has stopped, nothing listens on that port
  // and the connection is refused.
  const std::string closed = secure->Url("/v1");
  secure->Stop();
  secure.reset();
  r = Ask(closed);
  EXPECT_EQ(r.err.text(), "не отвечает — запущена ли программа?");
  std::vector<DebugEntry> log = log_.List();
  ASSERT_EQ(log.size(), 2u);
  // No response head arrived, so there is no HTTP status to record.
  EXPECT_EQ(log[1].status, 0);
  EXPECT_FALSE(log[1].err.empty());  // the client's own text, not the worded one
  EXPECT_NE(log[1].err, r.err.text());

  SilentPeer hang_up(true);
  EXPECT_EQ(Ask(hang_up.Url()).err.text(), "связь оборвалась");
  // Nothing accepts or answers here, so the one-second timeout is what ends the request.
  SilentPeer never(false);
  EXPECT_EQ(Ask(never.Url(), seconds(1)).err.text(), "сервер не отвечает");
}

}  // namespace
}  // namespace brain
