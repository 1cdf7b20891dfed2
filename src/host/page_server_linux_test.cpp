#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/page_server.h"

namespace host {
namespace {

// A plain client over a raw socket, so the test writes exactly the bytes a
// hostile page or program could.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // A hang guard: a server that never answers fails the read, not the run.
    timeval guard{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawClient() { close(fd_); }

  // Writes without SIGPIPE: a refused client may find the socket closed.
  void Write(const std::string& bytes) {
    (void)send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Reads until the peer closes.
  std::string ReadAll() {
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
  // Reads through the end of the header block.
  std::string ReadHead() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && read(fd_, &c, 1) == 1) out += c;
    return out;
  }

 private:
  int fd_ = -1;
};

// A masked client text frame (the page's side of the socket).
std::string Frame(const std::string& text) {
  std::string f = "\x81";
  f += static_cast<char>(0x80 | text.size());  // short frames only
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ mask[i % 4]);
  return f;
}

std::string StatusOf(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

class PageServerTest : public ::testing::Test {
 protected:
  PageServerTest()
      : bridge_(
            [this](std::function<void()> fn) {
              std::lock_guard<std::mutex> lock(mu_);
              tasks_.push_back(std::move(fn));
              return true;
            },
            [this] { return std::string(32, static_cast<char>('a' + tokens_++)); }) {
    base::Error err;
    server_ = PageServer::Start(
        {files_, [] { return std::string(R"({"contrast":true,"theme":"dark"})"); }, &bridge_},
        &err);
    EXPECT_TRUE(err.ok());
    bridge_.SetBase(server_->base());
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    view_ = bridge_.NewView("main", std::make_unique<Urls>(&url_));
    bridge_.common()["ping"] = [this](const Params&, const Reply& r) {
      ++handled_;
      r("pong");
    };
    view_->Navigate("index.html");
  }

  class Urls : public ViewBackend {
   public:
    explicit Urls(std::string* url) : url_(url) {}
    void Navigate(const std::string& url) override { *url_ = url; }

   private:
    std::string* url_;
  };

  std::string Ticket() const { return url_.substr(url_.find("&k=") + 3); }

  std::string Get(const std::string& method, const std::string& target, const std::string& host) {
    RawClient c(server_->port());
    c.Write(method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    return c.ReadAll();
  }

  std::string Upgrade(RawClient& c, const std::string& query, const std::string& host,
                      const std::string& origin) {
    std::string req =
        "GET /__bridge" + query + " HTTP/1.1\r\nHost: " + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    c.Write(req + "\r\n");
    return c.ReadHead();
  }

  size_t Drain() {
    size_t ran = 0;
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> lock(mu_);
        now.swap(tasks_);
      }
      if (now.empty()) return ran;
      for (auto& fn : now) fn();
      ran += now.size();
    }
  }

  std::vector<UiFile> files_ = {
      {"index.html",
       "<!doctype html><html><HEAD lang=ru><title>t</title></head><body>x</body></html>"},
      {"styles.css", "body{}"},
      {"fonts/a.woff2", "wOF2"},
      {"bridge.js", "a page tree's own copy"},
  };
  std::mutex mu_;
  std::vector<std::function<void()>> tasks_;
  int tokens_ = 0;
  std::atomic<int> handled_{0};
  Bridge bridge_;
  std::unique_ptr<PageServer> server_;
  std::string host_;
  std::string url_;
  std::shared_ptr<View> view_;
};

TEST_F(PageServerTest, ServesTheTreeWithTheBridgeFirstInEveryHead) {
  std::string index = Get("GET", "/", host_);
  EXPECT_EQ(StatusOf(index), "HTTP/1.1 200 OK");
  EXPECT_NE(index.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(index.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(index.find("<HEAD lang=ru><script src=\"/__bridge.js\"></script><title>"),
            std::string::npos);

  struct Case {
    std::string target, type;
  };
  const Case cases[] = {
      {"/styles.css?v=1", "text/css; charset=utf-8"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/__bridge.js", "text/javascript; charset=utf-8"},
      {"/look.js", "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string r = Get("GET", c.target, host_);
    EXPECT_EQ(StatusOf(r), "HTTP/1.1 200 OK");
    EXPECT_NE(r.find("Content-Type: " + c.type + "\r\n"), std::string::npos);
    EXPECT_NE(r.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
  std::string look = Get("GET", "/look.js", host_);
  EXPECT_NE(look.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(look.find("window.__look({\"contrast\":true,\"theme\":\"dark\"});"), std::string::npos);

  std::string head = Get("HEAD", "/styles.css", host_);
  EXPECT_EQ(StatusOf(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(PageServerTest, TheBridgeScriptIsTheEmbeddedOneAtItsOwnAddressOnly) {
  std::string script = Get("GET", "/__bridge.js", host_);
  EXPECT_EQ(StatusOf(script), "HTTP/1.1 200 OK");
  EXPECT_NE(script.find("'/__bridge?t='"), std::string::npos);
  EXPECT_EQ(script.find("own copy"), std::string::npos);
  EXPECT_EQ(StatusOf(Get("GET", "/bridge.js", host_)), "HTTP/1.1 404 Not Found");
}

TEST_F(PageServerTest, RefusesForeignHostsOtherMethodsAndPathsOutsideTheTree) {
  struct Case {
    std::string method, target, host, status;
  };
  const Case cases[] = {
      {"GET", "/", "localhost:" + std::to_string(server_->port()), "HTTP/1.1 403 Forbidden"},
      {"GET", "/", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"GET", "/", "evil.example", "HTTP/1.1 403 Forbidden"},
      {"POST", "/", host_, "HTTP/1.1 405 Method Not Allowed"},
      {"PUT", "/styles.css", host_, "HTTP/1.1 405 Method Not Allowed"},
      {"GET", "/..%2f", host_, "HTTP/1.1 404 Not Found"},
      {"GET", "/../etc/passwd", host_, "HTTP/1.1 404 Not Found"},
      {"GET", "/fonts/..\\index.html", host_, "HTTP/1.1 404 Not Found"},
      {"GET", "/fonts/", host_, "HTTP/1.1 404 Not Found"},
      {"GET", "/missing.js", host_, "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.host);
    std::string r = Get(c.method, c.target, c.host);
    EXPECT_EQ(StatusOf(r), c.status);
    EXPECT_NE(r.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
  RawClient nul(server_->port());
  nul.Write(std::string("GET /index.html\0x HTTP/1.1\r\nHost: ", 33) + host_ +
            "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(StatusOf(nul.ReadAll()), "HTTP/1.1 200 OK");
}

TEST_F(PageServerTest, BridgeNeedsOwnHostOriginTokenAndCurrentTicket) {
  const std::string origin = "http://" + host_;
  const std::string token = bridge_.token();
  const std::string old_ticket = Ticket();
  view_->Navigate("index.html");  // a new navigation: the ticket above is stale now
  Drain();
  const std::string ticket = Ticket();
  const std::string foreign = std::string(32, 'z');
  struct Case {
    std::string name, query, host, origin;
  };
  const Case refused[] = {
      {"no token", "?k=" + ticket, host_, origin},
      {"bad token", "?t=" + foreign + "&k=" + ticket, host_, origin},
      {"token as ticket", "?t=" + token + "&k=" + token, host_, origin},
      {"foreign ticket", "?t=" + token + "&k=" + foreign, host_, origin},
      {"stale ticket", "?t=" + token + "&k=" + old_ticket, host_, origin},
      {"no origin", "?t=" + token + "&k=" + ticket, host_, ""},
      {"bad origin", "?t=" + token + "&k=" + ticket, host_, "http://evil.example"},
      {"null origin", "?t=" + token + "&k=" + ticket, host_, "null"},
      {"localhost host", "?t=" + token + "&k=" + ticket,
       "localhost:" + std::to_string(server_->port()),
       "http://localhost:" + std::to_string(server_->port())},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    EXPECT_EQ(StatusOf(Upgrade(client, c.query, c.host, c.origin)), "HTTP/1.1 403 Forbidden");
    client.Write(Frame(R"({"id":1,"method":"ping"})"));
    EXPECT_EQ(Drain(), 0u) << "a refused socket reached the view";
  }
  EXPECT_EQ(handled_, 0);

  RawClient good(server_->port());
  EXPECT_EQ(StatusOf(Upgrade(good, "?t=" + token + "&k=" + ticket, host_, origin)),
            "HTTP/1.1 101 Switching Protocols");
  good.Write(Frame(R"({"id":1,"method":"ping"})"));
  for (int i = 0; i < 1000 && handled_ == 0; ++i) {
    Drain();
    usleep(1000);
  }
  EXPECT_EQ(handled_, 1);
  EXPECT_TRUE(view_->ready());
}

// Another process that opens idle connections to the port on request: each
// count written to `order` opens that many more and is answered once they
// are connected. The child allocates nothing (the parent has threads).
class Flooder {
 public:
  static constexpr int kMost = 2000;

  explicit Flooder(int port) {
    EXPECT_EQ(pipe(order_), 0);
    EXPECT_EQ(pipe(done_), 0);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashed
    if (getppid() != parent) _exit(1);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;  // this side holds them all
    setrlimit(RLIMIT_NOFILE, &limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int open = 0;
    int count = 0;
    while (read(order_[0], &count, sizeof count) == sizeof count) {
      for (int i = 0; i < count && open < kMost; ++i, ++open) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      }
      if (write(done_[1], &count, sizeof count) != sizeof count) _exit(1);
    }
    _exit(0);
  }
  ~Flooder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Opens `count` more connections; false when the child failed.
  bool Open(int count) {
    int answer = 0;
    return write(order_[1], &count, sizeof count) == sizeof count &&
           read(done_[0], &answer, sizeof answer) == sizeof answer;
  }

 private:
  int order_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Holds the process at a soft limit of 1,024 descriptors (the usual one of
// a desktop) for one test.
class LowLimit {
 public:
  LowLimit() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_max, 1024);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~LowLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// Waits (a hang guard only) until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// 1,100 idle connections from another local program at the usual descriptor
// limit: the server holds only a few of them, never runs out of descriptors,
// keeps the open bridge socket, and a page reload still connects.
TEST_F(PageServerTest, IdleConnectionFloodLeavesRoomForThePage) {
  LowLimit limit;
  const std::string origin = "http://" + host_;
  RawClient open_page(server_->port());
  ASSERT_EQ(StatusOf(Upgrade(open_page, "?t=" + bridge_.token() + "&k=" + Ticket(), host_, origin)),
            "HTTP/1.1 101 Switching Protocols");
  const int64_t before = server_->counts().accepted;
  Flooder flood(server_->port());
  ASSERT_TRUE(flood.Open(1100));
  ASSERT_TRUE(WaitFor([&] { return server_->counts().accepted >= before + 1100; }));
  const PageServer::Counts c = server_->counts();
  EXPECT_LE(c.plain_peak, kMaxPlainConnections);
  EXPECT_EQ(c.accept_failures, 0) << "no descriptor shortage";
  EXPECT_GE(c.dropped, 1100 - kMaxPlainConnections);

  open_page.Write(Frame(R"({"id":1,"method":"ping"})"));
  ASSERT_TRUE(WaitFor([&] {
    Drain();
    return handled_ == 1;
  })) << "the open bridge socket was kept";

  view_->Navigate("index.html");  // the reload
  RawClient reload(server_->port());
  ASSERT_EQ(StatusOf(Upgrade(reload, "?t=" + bridge_.token() + "&k=" + Ticket(), host_, origin)),
            "HTTP/1.1 101 Switching Protocols");
  reload.Write(Frame(R"({"id":2,"method":"ping"})"));
  EXPECT_TRUE(WaitFor([&] {
    Drain();
    return handled_ == 2;
  }));
}

TEST(ListenGoodPort, SkipsPortsBrowsersRefuseAndClosesThemAfter) {
  struct FakeListener : Listener {
    FakeListener(int p, std::vector<int>* closed) : p_(p), closed_(closed) {}
    ~FakeListener() override { closed_->push_back(p_); }
    int port() const override { return p_; }
    int p_;
    std::vector<int>* closed_;
  };
  std::vector<int> closed;
  std::vector<int> ports = {6000, 10080, 6666, 8080};
  size_t next = 0;
  base::Error err;
  auto l = ListenGoodPort(
      [&](base::Error*) { return std::make_unique<FakeListener>(ports[next++], &closed); }, &err);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(l->port(), 8080);
  EXPECT_EQ(closed, (std::vector<int>{6000, 10080, 6666}));  // held open until the choice

  int tries = 0;
  l = ListenGoodPort(
      [&](base::Error*) {
        ++tries;
        return std::make_unique<FakeListener>(6000, &closed);
      },
      &err);
  EXPECT_EQ(l, nullptr);
  EXPECT_TRUE(err.Is(kErrNoPort));
  EXPECT_EQ(tries, 20);

  l = ListenGoodPort(
      [&](base::Error* e) -> std::unique_ptr<Listener> {
        *e = base::Error::New("занят");
        return nullptr;
      },
      &err);
  EXPECT_TRUE(err.Is(kErrNoPort));
}

TEST(IsBadPort, FollowsTheBrowsersList) {
  for (int p : {1, 22, 6000, 6697, 10080}) EXPECT_TRUE(IsBadPort(p)) << p;
  for (int p : {0, 80, 8080, 10081, 65535}) EXPECT_FALSE(IsBadPort(p)) << p;
}

}  // namespace
}  // namespace host
