// TestServer: a scripted HTTP(S) server on 127.0.0.1 for tests (win_fakes).
//
// Each test gives a handler that turns a request into a Reply; the reply can
// misbehave the ways real servers do: no length (close or chunked), a
// connection cut after N body bytes, a stall that sends nothing more until the
// server stops. Every request is recorded. With TLS the server presents a
// certificate made at start (for 127.0.0.1 and localhost) by a throw-away
// authority whose PEM CaPem() returns, for HttpOptions::test_ca_pem.
//
// On Windows the server itself speaks plain HTTP; a TLS server is that plus
// a TLS front on Linux (slogar_tls_front, started by scripts/test, which
// names it in SLOGAR_TEST_TLS_FRONT as "127.0.0.1:PORT"): the front opens a
// TLS port for it, relays each connection to it, and is the port Url()
// names. The front's authority is in the account's root store, where WinHTTP
// looks. A test that needs TLS skips when no front is named:
//   SLOGAR_SKIP_WITHOUT_TEST_TLS();
//
// Thread rule: thread-safe; each connection is served on its own thread, one
// request per connection.
//
//   auto server = win::TestServer::Start([&](const win::TestRequest& r) {
//     return win::TestServer::Serve(content, r, /*honour_range=*/true);
//   }, /*tls=*/true);
//   auto http = win::NewHttp({.test_ca_pem = win::TestServer::CaPem()});
//   ... server->Url("/file") ...
#ifndef SLOGAR_WIN_HTTP_TESTSERVER_H_
#define SLOGAR_WIN_HTTP_TESTSERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/http.h"

namespace win {

struct TestRequest {
  std::string method;
  std::string target;  // path and query
  Headers headers;     // names in lower case
  std::string body;
  std::string Header(std::string_view lower_name) const;
};

struct TestReply {
  enum class Length { kDeclared, kClose, kChunked };

  int status = 200;
  std::string reason;  // empty: the standard phrase
  Headers headers;
  std::string body;
  Length length = Length::kDeclared;
  // Closes the connection after this many body bytes (-1: send it all).
  int64_t cut_after = -1;
  // After the head and the first `cut_after` bytes, sends nothing more until
  // the server stops (the client's stall limit or cancel must end it).
  bool stall = false;
};

// The certificate a TLS test server presents: one of the test authority for
// this machine's names, or one a client must refuse.
enum class TestCert { kTrusted, kUnknownAuthority, kOtherName };

class TestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  // With TLS, `dns_names` are added to the certificate's names (for a client
  // that connects a public host name to this server, as
  // HttpOptions::test_connect_to does). `port` 0 takes a free one; another
  // port that is taken throws (on Windows with TLS: the plain port behind
  // the front, whose own port is always a free one).
  static std::unique_ptr<TestServer> Start(Handler handler, bool tls,
                                           const std::vector<std::string>& dns_names = {},
                                           unsigned short port = 0);
  // A TLS server presenting `cert`.
  static std::unique_ptr<TestServer> StartTls(Handler handler, TestCert cert);
  virtual ~TestServer() = default;

  // "http(s)://127.0.0.1:<port>" + path.
  virtual std::string Url(std::string_view path) const = 0;
  virtual unsigned short port() const = 0;
  virtual std::vector<TestRequest> Requests() = 0;
  // Stops accepting, releases stalled replies and joins every thread.
  virtual void Stop() = 0;

  // The throw-away authority that signs every trusted TLS server's
  // certificate. Empty on Windows, where WinHTTP trusts the account's store.
  static const std::string& CaPem();
  // Why this process cannot start TLS servers (no TLS front on Windows);
  // empty when it can.
  static std::string TlsMissing();

  // `content` as a file: a "Range: bytes=X-" is answered with 206 and
  // Content-Range when honoured (416 with "bytes */N" past the end), else 200.
  static TestReply Serve(const std::string& content, const TestRequest& request, bool honour_range);
};

// Files served by path; thread-safe. Answer() gives the file at the request's
// target with ranges honoured, or 404.
class TestFiles {
 public:
  // `where` is a path ("/a/b") or a whole address, whose path is taken.
  void Put(const std::string& where, std::string bytes);
  TestReply Answer(const TestRequest& request);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
};

// Skips the running test when TLS servers cannot be started here.
#define SLOGAR_SKIP_WITHOUT_TEST_TLS()                                                     \
  if (const std::string slogar_why = ::win::TestServer::TlsMissing(); !slogar_why.empty()) \
  GTEST_SKIP() << slogar_why

// Unsets the proxy variables, so that requests reach the loopback server.
void ClearProxyEnv();

}  // namespace win

#endif  // SLOGAR_WIN_HTTP_TESTSERVER_H_
