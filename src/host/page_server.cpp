// The one translation unit that includes Boost.Beast and Asio.
#include "host/page_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Must stay in ascending order, since IsBadPort uses a binary search. The size must match the
// entries as well: a larger one would pad the end with zeros and break the order.
constexpr std::array<int, 82> kBadPorts = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
    42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
    111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
    465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
    587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
    5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

// Beast speaks boost::string_view (the other Beast user in the tests does
// too, so the same templates must not be built with two string views).
std::string_view Std(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view Boost(std::string_view s) { return {s.data(), s.size()}; }

// Bounds the search in ListenGoodPort, which keeps each refused port open while it tries the next.
constexpr int kMaxListenTries = 20;
// The pause after an accept that the system refused.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr size_t kMaxRequestBody = 64 * 1024;
// Beast fails the read of a longer message, which ends the session by the error path of
// WsSession::Read.
constexpr size_t kMaxPageMessage = 16 * 1024 * 1024;

// The page's side of the bridge (src/ui/bridge.js), taken from the embedded
// tree whatever tree the server shows.
constexpr std::string_view kBridgeFile = "bridge.js";
std::string_view BridgeScript() {
  for (const UiFile& f : UiTree())
    if (f.path == kBridgeFile) return f.data;
  // Without the file, /__bridge.js is still served, with an empty body.
  return {};
}

// Defines the function that LookScript calls. Anything but the exact values removes the attribute,
// so a look replaces the earlier one whole: {"theme":"dark"} after a look with contrast leaves
// data-theme alone set.
constexpr std::string_view kLookFunction =
    "window.__look=function(o){var e=document.documentElement;"
    "if(o&&(o.theme==='light'||o.theme==='dark'))e.setAttribute('data-theme',o.theme);"
    "else e.removeAttribute('data-theme');"
    "if(o&&o.contrast===true)e.setAttribute('data-contrast','high');"
    "else e.removeAttribute('data-contrast');};\n";

// Goes by the text after the last dot, provided no slash follows it: "a.b/c" has no extension.
// Case counts, so "x.HTML" is application/octet-stream. The result refers to a literal, which is
// why StaticFile can keep it as a view.
std::string_view MimeOf(std::string_view path) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  };
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  auto it = kTypes.find(path.substr(dot + 1));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Puts the bridge script first in the page's head (or first in the page when
// it has none).
std::string WithShim(std::string_view html) {
  static constexpr std::string_view kTag = "<script src=\"/__bridge.js\"></script>";
  std::string lower(html);
  // Maps byte to byte and touches ASCII letters only, so an offset found in `lower` is valid in
  // `html`.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  size_t at = 0;
  for (size_t pos = lower.find("<head"); pos != std::string::npos;
       pos = lower.find("<head", pos + 5)) {
    // The next character tells the head tag from longer names: "<header>" is passed over and the
    // search goes on. For "<head><title>" `at` becomes 6, right behind the tag; without a complete
    // head tag it stays 0.
    char next = pos + 5 < lower.size() ? lower[pos + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      size_t close = lower.find('>', pos);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html.substr(0, at));
  out += kTag;
  out += html.substr(at);
  return out;
}

// Gives the query value of `key` in "a=1&b=2"; empty when absent.
std::string_view QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The length test comes first so that pair[key.size()] exists. Key "k" does not match "key=1",
    // because "e" stands where "=" must be. The first match wins, nothing is percent-decoded, and
    // the result points into `query`.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// A loopback acceptor that Server later takes over. Call port() only after Open succeeded, as
// local_endpoint throws on a socket that is not open.
class TcpListener : public Listener {
 public:
  explicit TcpListener(net::io_context& ioc) : acceptor_(ioc) {}
  base::Error Open() {
    beast::error_code ec;
    // Port 0 lets the system pick a free port; the loopback address keeps other machines from
    // connecting.
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    // `ec` keeps the first failure, so the remaining steps are skipped.
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return kErrNoPort;
    return {};
  }
  int port() const override { return acceptor_.local_endpoint().port(); }
  tcp::acceptor& acceptor() { return acceptor_; }

 private:
  tcp::acceptor acceptor_;
};

// Lets page sockets be held from any thread without touching Asio objects
// after the server has stopped.
struct Gate {
  std::mutex mu;
  net::io_context* ioc = nullptr;  // guarded by mu; null once stopping

  template <typename Fn>
  void Post(Fn fn) {
    // Held across the post and not just the test: the server's destructor clears `ioc` under the
    // same mutex, so no post can still be using the context when it goes away. net::post only
    // queues `fn`, so nothing runs under the lock.
    std::lock_guard<std::mutex> lock(mu);
    if (ioc) net::post(*ioc, std::move(fn));
  }
};

class WsSession;

// What a View holds: sends and closes through the gate, so it may outlive
// the session and the server.
class SocketHandle : public PageSocket {
 public:
  SocketHandle(std::shared_ptr<Gate> gate, std::weak_ptr<WsSession> session)
      : gate_(std::move(gate)), session_(std::move(session)) {}
  void Send(std::string script) override;
  void Close() override;

 private:
  std::shared_ptr<Gate> gate_;
  // Weak because the session owns this handle; a strong pointer back would keep both alive for
  // good.
  std::weak_ptr<WsSession> session_;
};

// One bridge connection from handshake to close. Its methods run on the server's thread: Send and
// Close get there through the gate, and the view's Opened, Received and Closed are called from
// there. Each pending operation holds a shared pointer to the session, so it lives until the last
// one finishes.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::weak_ptr<View> view, std::string ticket,
            std::shared_ptr<Gate> gate)
      : ws_(std::move(socket)),
        view_(std::move(view)),
        ticket_(std::move(ticket)),
        gate_(std::move(gate)) {}

  void Accept(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessage);
    ws_.text(true);
    // Made here and not in the constructor, where weak_from_this would still be empty.
    handle_ = std::make_shared<SocketHandle>(gate_, weak_from_this());
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Comes before the first read, so the view knows the socket before any message from it. The
      // ticket goes along again because the view may have navigated since Admit. After a failed
      // handshake the view hears nothing.
      if (auto view = self->view_.lock()) view->Opened(self->handle_, self->ticket_);
      self->Read();
    });
  }

  void Send(std::string text) {
    // The stream takes one write at a time, and the front of the queue is the text being written.
    // Of two quick sends the first makes the size 1 and starts writing; the second makes it 2 and
    // waits for the completion handler.
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) Write();
  }

  void Close() {
    // Beast allows one close operation at a time, so later calls do nothing.
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      // Locked anew for each message: once the view is gone, messages are still read but dropped.
      auto view = self->view_.lock();
      // An ordinary close arrives here as an error too. No further read is started, and the
      // handle's address tells the view which socket ended.
      if (ec) {
        if (view) view->Closed(self->handle_.get());
        return;
      }
      std::string text = beast::buffers_to_string(self->in_.data());
      // async_read appends to the buffer, so without this the next message would begin with the
      // bytes of this one.
      self->in_.consume(self->in_.size());
      if (view) view->Received(self->handle_.get(), std::move(text));
      self->Read();
    });
  }

  void Write() {
    // The buffer only refers to the string, which therefore stays at the front until the handler
    // pops it; push_back on a deque does not move it.
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        // Gives up the waiting scripts; the view learns of the end from Read, not
                        // from here.
                        self->outbox_.clear();
                        return;
                      }
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->Write();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_;
  std::deque<std::string> outbox_;
  bool closing_ = false;
  std::weak_ptr<View> view_;
  const std::string ticket_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<SocketHandle> handle_;
};

void SocketHandle::Send(std::string script) {
  // Captures the session weakly, so a script posted for a session that has ended by then is
  // dropped.
  gate_->Post([session = session_, script = std::move(script)]() mutable {
    if (auto s = session.lock()) s->Send(std::move(script));
  });
}

void SocketHandle::Close() {
  gate_->Post([session = session_] {
    if (auto s = session.lock()) s->Close();
  });
}

struct StaticFile {
  std::string body;
  std::string_view mime;
};

class Server;

// A plain HTTP connection that cycles through Read, OnRequest and Send while it is kept alive. Its
// pending operation owns it and the server's list holds it weakly, so it is freed when no
// operation is left. An upgrade hands its socket to a WsSession and ends the cycle.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server* server) : stream_(std::move(socket)), server_(server) {}
  ~HttpSession();
  void Read();
  // Closes the connection; its pending read ends it.
  void Drop() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  // The session's place among the server's plain connections (server's
  // thread only).
  std::list<std::weak_ptr<HttpSession>>::iterator slot;
  // True while `slot` points into the server's list. Touch and Forget check it first, as the
  // iterator is invalid after removal.
  bool listed = false;

 private:
  void OnRequest();
  void Send(http::response<http::string_body> res);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Rebuilt for each request, because a Beast parser reads a single message.
  std::optional<http::request_parser<http::string_body>> parser_;
  Server* server_;
};

// Serves the prepared files and the bridge from one thread. The constructor fills files_, Listen
// sets the port and address strings, and Run starts the thread, in that order, so the thread finds
// them complete and they need no lock. The connection list belongs to that thread while it runs;
// the counters are atomic for callers of counts().
class Server : public PageServer {
 public:
  explicit Server(Options options) : options_(std::move(options)), gate_(std::make_shared<Gate>()) {
    gate_->ioc = &ioc_;
    for (const UiFile& f : options_.files) {
      if (f.path == kBridgeFile) continue;  // served at its own address, with the bridge only
      std::string_view mime = MimeOf(f.path);
      // Compares the 9 characters of "text/html" and so ignores the charset behind them.
      bool html = mime.substr(0, 9) == "text/html";
      files_[std::string(f.path)] =
          StaticFile{html && options_.bridge ? WithShim(f.data) : std::string(f.data), mime};
    }
    // The key is the address in WithShim's tag without the leading slash, which Answer strips
    // before its lookup. Set after the loop, it replaces a listed file of that name.
    if (options_.bridge)
      files_["__bridge.js"] = StaticFile{std::string(BridgeScript()), MimeOf(".js")};
  }

  ~Server() override {
    {
      // The gate is shut first, so page sockets post nothing more; then the loop is stopped, and
      // the thread is joined before any member it uses is destroyed.
      std::lock_guard<std::mutex> lock(gate_->mu);
      gate_->ioc = nullptr;
    }
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  base::Error Listen() {
    base::Error err;
    std::unique_ptr<Listener> l = ListenGoodPort(
        [this](base::Error* e) -> std::unique_ptr<Listener> {
          auto t = std::make_unique<TcpListener>(ioc_);
          *e = t->Open();
          if (*e) return nullptr;
          return t;
        },
        &err);
    if (err) return err;
    port_ = l->port();
    // The cast holds because the callback above creates nothing but TcpListener objects. The
    // acceptor moves into the server since `l` ends with this function.
    acceptor_.emplace(std::move(static_cast<TcpListener*>(l.get())->acceptor()));
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;
    base_ = origin_ + "/";
    return {};
  }

  void Run() {
    // Queued before the thread starts, as run() returns at once when it has no work.
    Accept();
    thread_ = std::thread([this] { base::RunGuarded([this] { ioc_.run(); }, nullptr); });
  }

  const std::string& base() const override { return base_; }
  int port() const override { return port_; }
  Counts counts() const override {
    // Four separate loads, so the numbers may stem from slightly different moments.
    return {accepted_.load(), accept_failures_.load(), dropped_.load(), plain_peak_.load()};
  }

  // The plain connections, least recently active first (server's thread).
  void Track(const std::shared_ptr<HttpSession>& s) {
    // Makes room before the insertion, so the newcomer is never the one dropped.
    if (static_cast<int64_t>(plain_.size()) >= kMaxPlainConnections) DropOldest();
    s->slot = plain_.insert(plain_.end(), s);
    s->listed = true;
    // A plain load and store will do, since only the server's thread writes the peak.
    plain_peak_.store(std::max(plain_peak_.load(), static_cast<int64_t>(plain_.size())));
  }
  void Touch(HttpSession* s) {
    // splice moves the node itself, so `slot` stays valid.
    if (s->listed) plain_.splice(plain_.end(), plain_, s->slot);
  }
  void Forget(HttpSession* s) {
    // An upgraded or dropped session is already off the list when its destructor calls this again.
    if (!s->listed) return;
    plain_.erase(s->slot);
    s->listed = false;
  }

  http::response<http::string_body> Answer(const http::request<http::string_body>& req) const {
    // Comes first, so a request addressed to another host gets 403 whatever it asks for.
    if (!OwnHost(req)) return Plain(req, http::status::forbidden, "Forbidden");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = Plain(req, http::status::method_not_allowed, "Method Not Allowed");
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    std::string_view target = Std(req.target());
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/' || path.find("..") != std::string_view::npos ||
        path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
      return Plain(req, http::status::not_found, "Not Found");
    }
    path.remove_prefix(1);
    // Built for each request, so a loading page gets the current look, and no-store keeps an older
    // copy from being reused. look_json runs on the server's thread, and this address wins over a
    // file of the same name.
    if (path == "look.js") {
      std::string body(kLookFunction);
      body += "window.__look(" + (options_.look_json ? options_.look_json() : std::string("{}")) +
              ");\n";
      auto res = Body(req, http::status::ok, std::move(body), MimeOf(path));
      res.set(http::field::cache_control, "no-store");
      return res;
    }
    if (path.empty()) path = "index.html";
    // Looks only in memory, by exact name; no disk path is formed from the request.
    auto it = files_.find(path);
    if (it == files_.end()) return Plain(req, http::status::not_found, "Not Found");
    auto res = Body(req, http::status::ok, it->second.body, it->second.mime);
    res.set(http::field::cache_control, "no-cache");
    return res;
  }

  // The view for a bridge upgrade, or null (then the answer is 403).
  std::pair<std::shared_ptr<View>, std::string> Upgrade(
      const http::request<http::string_body>& req) const {
    if (!options_.bridge || !OwnHost(req) || req.method() != http::verb::get) return {};
    // Browsers let a page open a WebSocket to another origin, so the check is made here; a missing
    // or repeated Origin is refused too.
    if (req.count(http::field::origin) != 1 || Std(req[http::field::origin]) != origin_) return {};
    std::string_view target = Std(req.target());
    size_t q = target.find('?');
    // In "/__bridge?t=s1&k=s2" the question mark is at 9 and the part before it must match whole;
    // without a query there is no ticket to check.
    if (target.substr(0, q) != "/__bridge" || q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    std::string_view ticket = QueryValue(query, "k");
    auto view = options_.bridge->Admit(QueryValue(query, "t"), ticket);
    if (!view) return {};
    // Copied because `ticket` points into the request, which the session outlives.
    return {view, std::string(ticket)};
  }

  const std::shared_ptr<Gate>& gate() const { return gate_; }

  static http::response<http::string_body> Plain(const http::request<http::string_body>& req,
                                                 http::status status, std::string_view text) {
    auto res = Body(req, status, std::string(text), "text/plain; charset=utf-8");
    // A refusal also ends the connection: Send sees the flag and does not read again.
    res.keep_alive(false);
    return res;
  }

 private:
  bool OwnHost(const http::request<http::string_body>& req) const {
    return req.count(http::field::host) == 1 && Std(req[http::field::host]) == host_;
  }

  static http::response<http::string_body> Body(const http::request<http::string_body>& req,
                                                http::status status, std::string body,
                                                std::string_view mime) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, Boost(mime));
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    // Taken before the body is moved, so a HEAD answer carries the length that GET would have,
    // without the body.
    size_t size = body.size();
    if (req.method() != http::verb::head) res.body() = std::move(body);
    res.content_length(size);
    return res;
  }

  // Keeps one step pending at a time, either an accept or the pause after a failed one, and each
  // leads to the next.
  void Accept() {
    acceptor_->async_accept(ioc_, [this](beast::error_code ec, tcp::socket socket) {
      // A cancelled accept ends the chain instead of starting another.
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Nearly always a lack of descriptors: the connection waits in the
        // backlog, so trying again at once would only spin. One is freed,
        // and the next try comes after a pause.
        accept_failures_.fetch_add(1);
        DropOldest();
        pause_.expires_after(kAcceptPause);
        pause_.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) Accept();
        });
        return;
      }
      accepted_.fetch_add(1);
      auto session = std::make_shared<HttpSession>(std::move(socket), this);
      Track(session);
      session->Read();
      Accept();
    });
  }

  void DropOldest() {
    if (plain_.empty()) return;
    // The front is the least recently active connection, as Touch moves a session to the back. An
    // entry whose session is gone just leaves the list and is not counted.
    std::shared_ptr<HttpSession> s = plain_.front().lock();
    plain_.pop_front();
    if (!s) return;
    // Cleared because pop_front made `slot` invalid, and the session's destructor would otherwise
    // erase through it.
    s->listed = false;
    s->Drop();
    dropped_.fetch_add(1);
  }

  Options options_;
  std::map<std::string, StaticFile, std::less<>> files_;
  // Before the io context: sessions that its destruction frees leave it.
  std::list<std::weak_ptr<HttpSession>> plain_;
  std::atomic<int64_t> accepted_{0}, accept_failures_{0}, dropped_{0}, plain_peak_{0};
  // Declared before the timer and the acceptor, which refer to it and so are destroyed first.
  net::io_context ioc_;
  net::steady_timer pause_{ioc_};
  std::optional<tcp::acceptor> acceptor_;
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
  int port_ = 0;
  std::string host_, origin_, base_;
};

HttpSession::~HttpSession() { server_->Forget(this); }

void HttpSession::Read() {
  server_->Touch(this);
  // Bytes that arrived beyond the previous request stay in buffer_ and are parsed next.
  parser_.emplace();
  parser_->body_limit(kMaxRequestBody);
  // Covers the wait for the next request as well, so a kept-alive connection that stays silent is
  // closed after a minute.
  stream_.expires_after(std::chrono::seconds(60));
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (ec) return;  // closed, timed out or malformed: drop the connection
                     self->OnRequest();
                   });
}

void HttpSession::OnRequest() {
  http::request<http::string_body> req = parser_->release();
  if (websocket::is_upgrade(req)) {
    auto [view, ticket] = server_->Upgrade(req);
    if (!view) {
      Send(Server::Plain(req, http::status::forbidden, "Forbidden"));
      return;
    }
    // Ends the plain stream's deadline; the WebSocket stream sets its own timeouts in Accept.
    stream_.expires_never();
    server_->Forget(this);  // a bridge socket from now on
    // The socket moves out, so this session starts no further operation and is freed once the
    // current handler lets go of it.
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), view, std::move(ticket),
                                          server_->gate());
    ws->Accept(std::move(req));
    return;
  }
  Send(server_->Answer(req));
}

void HttpSession::Send(http::response<http::string_body> res) {
  // async_write reads the message until it completes, so the handler shares ownership; it also
  // asks the message whether to keep the connection.
  auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
  http::async_write(stream_, *shared,
                    [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                      if (ec || !shared->keep_alive()) {
                        beast::error_code ignored;
                        // Tells the client that nothing more follows; the socket itself closes
                        // when the session is freed, as no new read is started.
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        return;
                      }
                      self->Read();
                    });
}

}  // namespace

bool IsBadPort(int port) { return std::binary_search(kBadPorts.begin(), kBadPorts.end(), port); }

std::unique_ptr<Listener> ListenGoodPort(const ListenFn& listen, base::Error* err) {
  std::vector<std::unique_ptr<Listener>> refused;  // held open until the choice is made
  for (int i = 0; i < kMaxListenTries; ++i) {
    base::Error e;
    std::unique_ptr<Listener> l = listen(&e);
    // A failed listen ends the search at once, and its own error is replaced by kErrNoPort.
    if (!l) break;
    if (!IsBadPort(l->port())) {
      *err = {};
      return l;
    }
    // If it were closed now, the system could hand out the same port again on the next try.
    refused.push_back(std::move(l));
  }
  *err = kErrNoPort;
  return nullptr;
}

std::unique_ptr<PageServer> PageServer::Start(Options options, base::Error* err) {
  auto server = std::make_unique<Server>(std::move(options));
  *err = server->Listen();
  // The destructor then runs without a started thread, which is why it asks joinable() first.
  if (*err) return nullptr;
  server->Run();
  return server;
}

}  // namespace host
