/*
 * Runs the client against small servers on this computer, plain and TLS, and checks both what the
 * sink receives and what the servers saw. The request counts on the server side show that a
 * refused redirect or a failed handshake sent nothing further. The last test needs no network and
 * checks the wording of errors that arrive as text. Clearing the proxy variables before each
 * network test keeps the user's own settings from changing the results.
 */
#include "win/http.h"

#include <gtest/gtest.h>

#include "win/http_testserver.h"
#include "win/system.h"

namespace win {
namespace {

// Collects one answer.
struct Collect : HttpSink {
  // Status 0 here means OnHead was never called, which the redirect test relies on. The body is
  // only appended to, so a reused object keeps what came before.
  HttpHead head;
  std::string body;
  bool OnHead(const HttpHead& h) override {
    head = h;
    return true;
  }
  bool OnData(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
};

TestReply Redirect(const std::string& to) {
  TestReply r;
  r.status = 302;
  r.headers.emplace_back("Location", to);
  return r;
}

class HttpTest : public ::testing::Test {
 protected:
  // A proxy set in the environment of the test run would otherwise take part in these requests.
  void SetUp() override { ClearProxyEnv(); }

  // By default the client trusts the test authority alone where the backend supports that; a test
  // passes other options to change it. Each call builds a new Http, so nothing carries over
  // between requests.
  NetError Get(const std::string& url, Redirects redirects, Collect* sink,
               const HttpOptions& options = {TestServer::CaPem()}) {
    HttpRequest req;
    req.url = url;
    req.redirects = redirects;
    req.headers.emplace_back("User-Agent", "test");
    return NewHttp(options)->Send(req, *sink);
  }
};

// One secure server plays every role: it redirects to itself, to the plain server and in a loop,
// and serves the file for any other target.
TEST_F(HttpTest, RedirectsFollowHttpsToHttpsOnly) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  auto plain = TestServer::Start(
      [](const TestRequest&) {
        TestReply r;
        r.body = "plain";
        return r;
      },
      false);
  // Declared before it is assigned because the handler captures it by reference to build the
  // server's own addresses. The handler first runs on a request, when Start has already returned
  // and the pointer is set.
  std::unique_ptr<TestServer> secure;
  secure = TestServer::Start(
      [&](const TestRequest& r) {
        if (r.target == "/to-https") return Redirect(secure->Url("/file"));
        if (r.target == "/to-http") return Redirect(plain->Url("/file"));
        if (r.target == "/loop") return Redirect(secure->Url("/loop"));
        TestReply reply;
        reply.body = "secret file";
        reply.headers.emplace_back("X-Thing", " value ");
        return reply;
      },
      true);

  Collect followed;
  NetError err = Get(secure->Url("/to-https"), Redirects::kHttpsOnly, &followed);
  ASSERT_TRUE(err.ok()) << err.raw;
  EXPECT_EQ(followed.head.status, 200);
  // "secret file" has 11 bytes.
  EXPECT_EQ(followed.head.length, 11);
  // Sent as "X-Thing" with blanks around the value, so this covers both the lowered name and the
  // trimming.
  EXPECT_EQ(followed.head.Header("x-thing"), "value");
  EXPECT_EQ(followed.body, "secret file");

  Collect downgraded;
  err = Get(secure->Url("/to-http"), Redirects::kHttpsOnly, &downgraded);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.kind, NetClass::kRedirect) << err.raw;
  EXPECT_EQ(downgraded.head.status, 0);  // the refused redirect is no answer
  EXPECT_TRUE(downgraded.body.empty());
  // The step down to http is refused before a request goes out, not after its answer is read.
  EXPECT_TRUE(plain->Requests().empty());

  Collect not_followed;
  ASSERT_TRUE(Get(secure->Url("/to-https"), Redirects::kNone, &not_followed).ok());
  EXPECT_EQ(not_followed.head.status, 302);
  // Four so far: /to-https and /file for the followed redirect, /to-http for the refused one, and
  // /to-https again without following.
  EXPECT_EQ(secure->Requests().size(), 4u);

  // The first answer and five redirects, then no more.
  Collect looped;
  err = Get(secure->Url("/loop"), Redirects::kHttpsOnly, &looped);
  EXPECT_EQ(err.kind, NetClass::kRedirect) << err.raw;
  EXPECT_EQ(Friendly(err).text(),
            "сервер перенаправил загрузку на незащищённый адрес или по кругу");
  EXPECT_EQ(secure->Requests().size(), 4u + 6u);
}

// Each block provokes one kind of failure from a real connection. The shared sink is not
// inspected, only the class and its wording.
TEST_F(HttpTest, FailuresAreClassified) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  auto secure = TestServer::Start([](const TestRequest&) { return TestReply{}; }, true);
  Collect sink;
  NetError err;
#ifndef _WIN32  // WinHTTP trusts the account's store, which holds the test authority there
  // Empty options leave out the test authority, so the server's certificate has no trusted issuer.
  err = Get(secure->Url("/"), Redirects::kNone, &sink, HttpOptions{});
  EXPECT_EQ(err.kind, NetClass::kTls) << err.raw;
  EXPECT_EQ(Friendly(err).text(), "ошибка защищённого соединения");
#endif
  // Certificates the client's authority does not vouch for here.
  for (TestCert cert : {TestCert::kUnknownAuthority, TestCert::kOtherName}) {
    SCOPED_TRACE(static_cast<int>(cert));
    auto refused = TestServer::StartTls([](const TestRequest&) { return TestReply{}; }, cert);
    err = Get(refused->Url("/"), Redirects::kNone, &sink);
    EXPECT_EQ(err.kind, NetClass::kTls) << err.raw;
    EXPECT_EQ(Friendly(err).text(), "ошибка защищённого соединения");
    // The handshake fails first, so the server never gets to see a request.
    EXPECT_TRUE(refused->Requests().empty());
  }

  // The address is taken while the server still exists; after Stop nobody listens on that port,
  // and the connection is refused.
  std::string closed = secure->Url("/");
  secure->Stop();
  secure.reset();
  err = Get(closed, Redirects::kNone, &sink);
  EXPECT_EQ(err.kind, NetClass::kRefused) << err.raw;

  auto cut = TestServer::Start(
      [](const TestRequest&) {
        TestReply r;
        r.body = std::string(1000, 'x');
        // Only 10 of the 1000 bytes are sent, so the body ends before its announced length. That
        // is kEof, worded the same as a reset.
        r.cut_after = 10;
        return r;
      },
      false);
  err = Get(cut->Url("/"), Redirects::kNone, &sink);
  EXPECT_EQ(err.kind, NetClass::kEof) << err.raw;
  EXPECT_EQ(Friendly(err).text(), "связь оборвалась");
}

// A public name sent to the loopback server keeps its name in the request.
TEST_F(HttpTest, ConnectToKeepsThePublicHost) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  auto server = TestServer::Start(
      [](const TestRequest&) {
        TestReply r;
        r.body = "public";
        return r;
      },
      true, {"api.example.org"});
  HttpOptions options{TestServer::CaPem()};
  // Connections for port 443 of the public name go to the test server's own port, which differs
  // from run to run.
  options.test_connect_to = {"api.example.org:443:127.0.0.1:" + std::to_string(server->port())};
  Collect sink;
  NetError err = Get("https://api.example.org/v1/x", Redirects::kNone, &sink, options);
  ASSERT_TRUE(err.ok()) << err.raw;
  EXPECT_EQ(sink.body, "public");
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].target, "/v1/x");
  // The name comes without a port because 443 is the default for https.
  EXPECT_EQ(server->Requests()[0].Header("host"), "api.example.org");
}

TEST_F(HttpTest, LoopbackIsNeverProxied) {
  auto server = TestServer::Start(
      [](const TestRequest&) {
        TestReply r;
        r.body = "local";
        return r;
      },
      false);
  // A proxy that answers nothing: a request sent to it would fail.
  SetEnv("http_proxy", "http://127.0.0.1:9");
  // The user's list does not name the loopback address, so the request succeeds only if the client
  // adds it by itself.
  SetEnv("no_proxy", "example.org");
  Collect sink;
  NetError err = Get(server->Url("/x"), Redirects::kNone, &sink);
  // Cleared before the checks, so the variables do not stay set for later tests.
  ClearProxyEnv();
  EXPECT_TRUE(err.ok()) << err.raw;
  EXPECT_EQ(sink.body, "local");
}

// The class is kOther and not kRedirect, since the unknown scheme is in the request's own address
// and no redirect led to it.
TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  Collect sink;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    NetError err = Get(url, Redirects::kNone, &sink);
    EXPECT_EQ(err.kind, NetClass::kOther) << err.raw;
  }
  EXPECT_TRUE(sink.body.empty());
}

TEST(FriendlyTest, WordsTextsFromAnyTransport) {
  struct Case {
    const char* raw;
    const char* want;
  };
  // Phrases are found in any letter case and anywhere in the text: "Broken pipe" and "unexpected
  // EOF" both match. The last text fits no phrase and must come back as it was.
  const Case cases[] = {
      {"read tcp: connection reset by peer", "связь оборвалась"},
      {"write: Broken pipe", "связь оборвалась"},
      {"unexpected EOF", "связь оборвалась"},
      {"context deadline exceeded", "сервер не отвечает"},
      {"Operation timed out after 30000 milliseconds", "сервер не отвечает"},
      {"dial tcp: lookup api.example.org: no such host", "нет интернета или не найден адрес"},
      {"Could not resolve host: api.example.org", "нет интернета или не найден адрес"},
      {"connect: connection refused", "не отвечает — запущена ли программа?"},
      {"Failed to connect to 127.0.0.1 port 1: Couldn't connect to server",
       "не отвечает — запущена ли программа?"},
      {"x509: certificate signed by unknown authority", "ошибка защищённого соединения"},
      {"сервер ответил 500", "сервер ответил 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(Friendly(base::Error::New(c.raw)).text(), c.want);
  }
  // Success must stay success in both forms and not gain a message.
  EXPECT_TRUE(Friendly(base::Error()).ok());
  EXPECT_TRUE(Friendly(NetError{}).ok());
}

}  // namespace
}  // namespace win
