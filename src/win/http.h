// Http: one HTTP(S) client for the whole program, and the wording of network
// failures.
//
// Send() performs one request and streams the answer into a sink: first the
// head (status, length, headers), then the body in chunks. The sink may stop
// the transfer at any point. Transport failures come back classified
// (refused, timeout, resolve, reset, eof, tls), so messages never depend on a
// backend's own wording; Friendly() turns them into short Russian texts.
//
// TLS is always verified. Redirects are either refused or followed from https
// to https only (at most 5). A request never carries more headers than the
// caller gave. The proxy comes from the environment (Linux) or the system's
// automatic proxy settings (Windows).
//
// Thread rule: an Http is thread-safe; several requests may run at once, each
// on its own thread. A sink is called on the thread that called Send().
//
//   auto http = win::NewHttp();
//   win::HttpRequest req;
//   req.url = "https://example.org/file";
//   MySink sink;
//   win::NetError err = http->Send(req, sink);
//   if (!err.ok()) return win::Friendly(err);
//
// Backends: http_linux.cpp on libcurl (a fresh easy handle per request,
// CURLOPT_NOSIGNAL, connect timeout 30 s, stall through LOW_SPEED_LIMIT 1 /
// LOW_SPEED_TIME, cancel checked in the write and transfer-info callbacks).
// http_windows.cpp on WinHTTP (redirects followed by the same rules as
// libcurl's; the stall limit as its receive timeout; cancel closes the
// request). Its error codes map to classes: 12002 TIMEOUT -> kTimeout,
// 12007 NAME_NOT_RESOLVED -> kResolve, 12029 CANNOT_CONNECT -> kRefused,
// 12030 CONNECTION_ERROR -> kReset, 12152 INVALID_SERVER_RESPONSE -> kEof,
// 12037/38/44/45/57, 12157/69/70/75/79 (the certificate and secure-channel
// failures) -> kTls, 12156 REDIRECT_FAILED -> kRedirect, any other -> kOther
// "winhttp <code>"; redirects left after the limit are kRedirect too.
#ifndef SLOGAR_WIN_HTTP_H_
#define SLOGAR_WIN_HTTP_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace win {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Redirects { kNone, kHttpsOnly };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Whole-request limit; 0 means none.
  std::chrono::milliseconds timeout{0};
  // The transfer fails with kTimeout when no byte arrives for this long;
  // 0 means no limit.
  std::chrono::seconds stall_limit{0};
  Redirects redirects = Redirects::kNone;
  // Non-zero stops the transfer (NetClass::kCancelled). May be null.
  const std::atomic<int32_t>* cancel = nullptr;
};

struct HttpHead {
  int status = 0;
  // The body's length from the head; -1 when the server does not say.
  int64_t length = -1;
  // Header names in lower case, values trimmed, in arrival order.
  Headers headers;

  // The first value of a header (name in lower case); empty when absent.
  std::string Header(std::string_view lower_name) const;
};

// Receives one answer. Returning false stops the transfer (kStopped).
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool OnHead(const HttpHead& head) = 0;
  virtual bool OnData(std::string_view chunk) = 0;
};

enum class NetClass {
  kNone,       // success
  kRefused,    // nobody listens at the address
  kTimeout,    // the request's time or the stall limit ran out
  kResolve,    // the host name is unknown (or there is no network)
  kReset,      // the connection broke while sending or receiving
  kEof,        // the body ended before its announced length, or nothing came
  kTls,        // the secure connection failed or its certificate is not trusted
  kRedirect,   // a redirect to another scheme than https, or more than 5 of them
  kCancelled,  // the request's cancel flag was seen
  kStopped,    // the sink returned false
  kOther,
};

struct NetError {
  NetClass kind = NetClass::kNone;
  std::string raw;  // the backend's own text, for logs

  bool ok() const { return kind == NetClass::kNone; }
};

class Http {
 public:
  virtual ~Http() = default;
  virtual NetError Send(const HttpRequest& request, HttpSink& sink) = 0;
};

struct HttpOptions {
  // Tests only: the PEM certificate of the one authority to trust instead of
  // the system's store (libcurl; WinHTTP always trusts the account's store).
  std::string test_ca_pem;
  // Tests only: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send
  // connections for a public host to another address (a loopback server),
  // while the address, Host header and certificate check keep the public
  // name (libcurl's CURLOPT_CONNECT_TO). WinHTTP has no such option: its
  // backend connects to the other address itself, sends the public name as
  // the Host header and checks the certificate for the address it connects
  // to.
  std::vector<std::string> test_connect_to{};
};

std::unique_ptr<Http> NewHttp(const HttpOptions& options = {});

// The short Russian message for a classified failure: "связь оборвалась",
// "сервер не отвечает", "нет интернета или не найден адрес",
// "не отвечает — запущена ли программа?", "ошибка защищённого соединения",
// "сервер перенаправил загрузку на незащищённый адрес или по кругу"; for
// other kinds the raw text. Success gives success.
base::Error Friendly(const NetError& err);
// The same wording for an error that arrives as text from elsewhere: the
// lower-cased text is searched for the usual phrases of each class ("connection
// reset", "timeout", "no such host", "connection refused", "certificate", ...);
// an error that matches none is returned unchanged.
base::Error Friendly(const base::Error& err);

// The standard reason phrase of an HTTP status ("Service Unavailable");
// "Unknown" for codes without one. HTTP/2 answers carry no phrase of their own.
std::string_view StatusPhrase(int status);

// For the backends: one line of an answer's head ("Name: value") as
// HttpHead keeps it, the name in ASCII lower case and both without the
// blanks around them; false for a line without a colon (the status line,
// the empty line that ends the head).
bool ParseHeaderLine(std::string_view line, std::pair<std::string, std::string>* field);

}  // namespace win

#endif  // SLOGAR_WIN_HTTP_H_
