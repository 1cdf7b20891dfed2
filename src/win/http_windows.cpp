// The WinHTTP backend of Http.
//
// One session per Http (WinHttpOpen with the system's automatic proxy
// settings on Windows 8.1 and later, else the default proxy; TLS 1.1 to 1.3
// allowed, cookies off, no agent name of its own), and per request a
// connection and a request handle, used synchronously on the caller's
// thread. WinHTTP's own redirects are off: they are followed here as libcurl
// does (to https only, at most 5; 301/302 turn a POST into a GET, 303
// everything but HEAD; Authorization never goes to another host). Loopback
// hosts never go through a proxy. The receive timeout is the stall limit.
// Cancelling and the whole-request limit close the request handle from a
// watcher thread, which ends a blocking call at once. A body shorter than
// its announced length is kEof. HttpOptions::test_connect_to connects to the
// other address and sends the public host in the Host header; the
// certificate is checked for the address connected to.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "win/http.h"
#include "win/wide_windows.h"
#include "win/winhttp_windows.h"

namespace win {
namespace {

constexpr int kMaxRedirects = 5;
constexpr int kConnectTimeoutMs = 30000;
// How often the watcher looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{50};

// WinHTTP's functions. Called only where a WinHttp has loaded them already
// (its constructor stops at a failed load, Send at once reports it).
const WinHttpApi& Fns() {
  const WinHttpApi* fns = nullptr;
  WinHttpApi::Get(&fns).IgnoreError();
  return *fns;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NetClass ClassifyWinHttp(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:  // 12002
      return NetClass::kTimeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:  // 12007
      return NetClass::kResolve;
    case ERROR_WINHTTP_CANNOT_CONNECT:  // 12029
      return NetClass::kRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:  // 12030
      return NetClass::kReset;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:  // 12152
      return NetClass::kEof;
    case ERROR_WINHTTP_REDIRECT_FAILED:  // 12156
      return NetClass::kRedirect;
    case 12037:  // SECURE_CERT_DATE_INVALID
    case 12038:  // SECURE_CERT_CN_INVALID
    case 12044:  // CLIENT_AUTH_CERT_NEEDED
    case 12045:  // SECURE_INVALID_CA
    case 12057:  // SECURE_CERT_REV_FAILED
    case 12157:  // SECURE_CHANNEL_ERROR
    case 12169:  // SECURE_INVALID_CERT
    case 12170:  // SECURE_CERT_REVOKED
    case 12175:  // SECURE_FAILURE
    case 12179:  // SECURE_CERT_WRONG_USAGE
      return NetClass::kTls;
    default:
      return NetClass::kOther;
  }
}

NetError Failure(DWORD code) { return {ClassifyWinHttp(code), "winhttp " + std::to_string(code)}; }

struct Url {
  std::string scheme;  // lower case
  std::string host;    // as written, without brackets
  std::string origin;  // scheme://host:port, for comparing hosts
  INTERNET_PORT port = 0;
  std::wstring whost, wpath;  // for WinHTTP: the host and path with query
};

std::optional<Url> ParseUrl(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::wstring wide = Wide(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!Fns().CrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Url url;
  url.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? "https" : "http";
  url.whost.assign(parts.lpszHostName, parts.dwHostNameLength);
  url.host = Narrow(url.whost);
  url.port = parts.nPort;
  url.wpath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  url.wpath.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (url.wpath.empty() || url.wpath.front() != L'/') url.wpath.insert(0, L"/");
  url.origin = url.scheme + "://" + LowerAscii(url.host) + ":" + std::to_string(url.port);
  return url;
}

bool IsLoopback(const std::string& host) {
  const std::string h = LowerAscii(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

// A Location against the URL it came from (absolute, scheme-relative,
// absolute path, or relative path).
std::string Resolve(const std::string& base, const Url& from, const std::string& location) {
  if (location.find("://") != std::string::npos &&
      location.find("://") < location.find_first_of("/?#")) {
    return location;
  }
  if (location.rfind("//", 0) == 0) return from.scheme + ":" + location;
  const size_t authority = base.find("://") + 3;
  const size_t path_start = base.find_first_of("/?#", authority);
  const std::string origin = base.substr(0, path_start);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string dir = path_start == std::string::npos ? "/" : base.substr(path_start);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + location;
}

// Closes a handle once, from whichever thread comes first.
class Handle {
 public:
  ~Handle() { Close(); }
  void Set(HINTERNET h) {
    std::lock_guard<std::mutex> lock(mu_);
    h_ = h;
  }
  HINTERNET get() const { return h_; }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (h_ != nullptr) Fns().CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  std::mutex mu_;
  HINTERNET h_ = nullptr;
};

// Watches the cancel flag and the whole-request limit while a request runs,
// and closes the request when either fires.
class Watcher {
 public:
  Watcher(const HttpRequest& request, Handle& handle) : request_(request), handle_(handle) {
    if (request.cancel == nullptr && request.timeout.count() <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    thread_ = std::thread([this, deadline] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!done_) {
        if (Cancelled()) {
          fired_ = NetClass::kCancelled;
        } else if (request_.timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
          fired_ = NetClass::kTimeout;
        }
        if (fired_ != NetClass::kNone) {
          handle_.Close();
          return;
        }
        cv_.wait_for(lock, kCancelPoll);
      }
    });
  }
  ~Watcher() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Cancelled() const {
    return request_.cancel != nullptr && request_.cancel->load(std::memory_order_relaxed) != 0;
  }
  // What closed the request, or kNone.
  NetClass fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }

 private:
  const HttpRequest& request_;
  Handle& handle_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;                 // guarded by mu_
  NetClass fired_ = NetClass::kNone;  // guarded by mu_
  std::thread thread_;
};

std::optional<std::wstring> QueryText(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  Fns().QueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                     WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!Fns().QueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                          WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

HttpHead ReadHead(HINTERNET request, DWORD status) {
  HttpHead head;
  head.status = static_cast<int>(status);
  if (auto raw = QueryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
    std::string all = Narrow(*raw);
    size_t start = all.find("\r\n");  // after the status line
    while (start != std::string::npos && start + 2 < all.size()) {
      start += 2;
      size_t end = all.find("\r\n", start);
      std::string_view line(all.data() + start,
                            (end == std::string::npos ? all.size() : end) - start);
      if (std::pair<std::string, std::string> field; ParseHeaderLine(line, &field)) {
        head.headers.push_back(std::move(field));
      }
      start = end;
    }
  }
  if (auto length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    std::string text = Narrow(*length);
    int64_t n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n >= 0) head.length = n;
  }
  return head;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A test_connect_to entry: connections for host:port go to
// to_host:to_port.
struct ConnectTo {
  std::string host;  // lower case
  INTERNET_PORT port = 0;
  std::wstring to_host;
  INTERNET_PORT to_port = 0;
};

std::optional<INTERNET_PORT> ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<INTERNET_PORT>(port);
}

// "HOST:PORT:CONNECT-HOST:CONNECT-PORT"; entries of another shape are left out.
std::vector<ConnectTo> ParseConnectTo(const std::vector<std::string>& entries) {
  std::vector<ConnectTo> out;
  for (const std::string& entry : entries) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t colon; (colon = entry.find(':', start)) != std::string::npos; start = colon + 1) {
      parts.push_back(std::string_view(entry).substr(start, colon - start));
    }
    parts.push_back(std::string_view(entry).substr(start));
    if (parts.size() != 4) continue;
    std::optional<INTERNET_PORT> port = ParsePort(parts[1]), to_port = ParsePort(parts[3]);
    if (!port || !to_port || parts[0].empty() || parts[2].empty()) continue;
    out.push_back({LowerAscii(parts[0]), *port, Wide(std::string(parts[2])), *to_port});
  }
  return out;
}

class WinHttp : public Http {
 public:
  explicit WinHttp(const HttpOptions& options)
      : connect_to_(ParseConnectTo(options.test_connect_to)) {
    const WinHttpApi* fns = nullptr;
    load_error_ = WinHttpApi::Get(&fns);
    if (load_error_) return;
    // Windows 8.1 and later know the automatic proxy; older ones refuse it.
    session_ = Fns().Open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_ == nullptr) {
      session_ = Fns().Open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session_ == nullptr) return;
    // Windows 7 offers only TLS 1.0 unless asked; TLS 1.3 where it exists.
    for (DWORD protocols :
         {DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3},
          DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2}}) {
      if (Fns().SetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
        break;
      }
    }
  }
  ~WinHttp() override {
    if (session_ != nullptr) Fns().CloseHandle(session_);
  }

  NetError Send(const HttpRequest& request, HttpSink& sink) override {
    if (load_error_) return {NetClass::kOther, load_error_.text()};
    if (session_ == nullptr) return Failure(::GetLastError());
    std::string url = request.url;
    std::string method = request.method;
    bool with_body = true;
    std::optional<Url> first = ParseUrl(url);
    if (!first) return {NetClass::kOther, "winhttp: bad url"};
    for (int hop = 0;; ++hop) {
      std::optional<Url> target = ParseUrl(url);
      if (!target) return {NetClass::kRedirect, "redirect to " + url};
      std::optional<std::string> next;
      NetError err = Once(request, *target, first->origin, method, with_body, sink, &next);
      if (!next) return err;
      if (hop + 1 > kMaxRedirects) return {NetClass::kRedirect, "more than 5 redirects"};
      url = *next;
    }
  }

 private:
  // One exchange. A redirect to follow sets *next (and may change the method)
  // instead of answering the sink.
  NetError Once(const HttpRequest& request, const Url& url, const std::string& first_origin,
                std::string& method, bool& with_body, HttpSink& sink,
                std::optional<std::string>* next) {
    const ConnectTo* elsewhere = nullptr;
    for (const ConnectTo& c : connect_to_) {
      if (c.host == LowerAscii(url.host) && c.port == url.port) elsewhere = &c;
    }
    const std::wstring& connect_host = elsewhere != nullptr ? elsewhere->to_host : url.whost;
    Handle connection, handle;
    connection.Set(Fns().Connect(session_, connect_host.c_str(),
                                 elsewhere != nullptr ? elsewhere->to_port : url.port, 0));
    if (connection.get() == nullptr) return Failure(::GetLastError());
    const std::wstring wmethod = Wide(method);
    handle.Set(Fns().OpenRequest(connection.get(), wmethod.c_str(), url.wpath.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET h = handle.get();
    if (h == nullptr) return Failure(::GetLastError());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    Fns().SetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    Fns().SetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
    if (IsLoopback(Narrow(connect_host))) {
      // Text sent to this computer's own servers never leaves it.
      WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
      Fns().SetOption(h, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
    }
    const int stall_ms = static_cast<int>(std::min<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(request.stall_limit).count(),
        INT32_MAX));
    Fns().SetTimeouts(h, 0, kConnectTimeoutMs, stall_ms, stall_ms);
    // The wait for the answer's head has a limit of its own (90 s by default).
    DWORD head_wait = stall_ms > 0 ? static_cast<DWORD>(stall_ms) : INFINITE;
    Fns().SetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
    std::wstring headers;
    if (elsewhere != nullptr) {
      const bool default_port = url.port == (url.scheme == "https" ? 443 : 80);
      headers +=
          Wide("Host: " + url.host + (default_port ? "" : ":" + std::to_string(url.port)) + "\r\n");
    }
    for (const auto& [name, value] : request.headers) {
      // A bearer token is for the host it was given for, never for one a
      // redirect names.
      if (LowerAscii(name) == "authorization" && url.origin != first_origin) continue;
      headers += Wide(name + ": " + value + "\r\n");
    }
    if (!headers.empty() &&
        !Fns().AddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return Failure(::GetLastError());
    }

    Watcher watcher(request, handle);
    auto failed = [&](DWORD code) -> NetError {
      if (NetClass fired = watcher.fired(); fired != NetClass::kNone) {
        return {fired, fired == NetClass::kCancelled ? "cancelled" : "timeout"};
      }
      if (watcher.Cancelled()) return {NetClass::kCancelled, "cancelled"};
      return Failure(code);
    };
    const std::string_view body = with_body ? std::string_view(request.body) : std::string_view();
    const DWORD body_size = static_cast<DWORD>(body.size());
    if (!Fns().SendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                           body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                           body_size, body_size, 0) ||
        !Fns().ReceiveResponse(h, nullptr)) {
      return failed(::GetLastError());
    }
    DWORD status = 0, size = sizeof status;
    if (!Fns().QueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      return failed(::GetLastError());
    }
    HttpHead head = ReadHead(h, status);
    if (request.redirects == Redirects::kHttpsOnly && IsRedirect(status)) {
      const std::string location = head.Header("location");
      if (!location.empty()) {
        std::string resolved = Resolve(CurrentUrl(url), url, location);
        std::optional<Url> to = ParseUrl(resolved);
        if (!to || to->scheme != "https") {
          return {NetClass::kRedirect, "redirect to " + resolved};
        }
        if (status == 303 ? method != "HEAD" : (status <= 302 && method == "POST")) {
          method = "GET";
          with_body = false;
        }
        *next = std::move(resolved);
        return {};
      }
    }
    if (!sink.OnHead(head)) return {NetClass::kStopped, "stopped"};
    if (method == "HEAD" || status == 204 || status == 304) return {};
    int64_t received = 0;
    std::string buffer;
    for (;;) {
      if (watcher.Cancelled()) return {NetClass::kCancelled, "cancelled"};
      DWORD available = 0;
      if (!Fns().QueryDataAvailable(h, &available)) return failed(::GetLastError());
      if (available == 0) break;
      buffer.resize(available);
      DWORD got = 0;
      if (!Fns().ReadData(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        return failed(::GetLastError());
      }
      if (got == 0) break;
      received += got;
      if (watcher.Cancelled()) return {NetClass::kCancelled, "cancelled"};
      if (!sink.OnData(std::string_view(buffer.data(), got))) {
        return {NetClass::kStopped, "stopped"};
      }
    }
    if (head.length >= 0 && received < head.length) {
      return {NetClass::kEof, "body ended after " + std::to_string(received) + " of " +
                                  std::to_string(head.length) + " bytes"};
    }
    return {};
  }

  // The URL a request went to, rebuilt from its parts (the base for a
  // relative Location).
  static std::string CurrentUrl(const Url& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return url.scheme + "://" + (v6 ? "[" + url.host + "]" : url.host) + ":" +
           std::to_string(url.port) + Narrow(url.wpath);
  }

  const std::vector<ConnectTo> connect_to_;
  base::Error load_error_;  // WinHTTP's functions could not be loaded
  HINTERNET session_ = nullptr;
};

}  // namespace

std::unique_ptr<Http> NewHttp(const HttpOptions& options) {
  // The test authority is installed in the account's root store instead.
  return std::make_unique<WinHttp>(options);
}

}  // namespace win
