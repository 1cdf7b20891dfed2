// The scripted test server: Beast parses requests, answers are written by
// hand so that they can misbehave on purpose. Beast stays here (and in the TLS front).
// TLS is OpenSSL's on Linux; on Windows it is the TLS front's (see the header).
#ifndef _WIN32
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>

#include "win/http_testauthority_linux.h"
#else
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <istream>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "win/http_testserver.h"
#include "win/system.h"

namespace win {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Ends both directions of a socket, waking a thread blocked on it.
void ShutDown(tcp::socket::native_handle_type handle) {
#ifdef _WIN32
  ::shutdown(handle, SD_BOTH);
#else
  ::shutdown(handle, SHUT_RDWR);
#endif
}

#ifdef _WIN32
constexpr const char* kFrontVariable = "SLOGAR_TEST_TLS_FRONT";

// The TLS port the front keeps open for a plain server while the control
// connection lasts. The front's protocol: "<plain port> <cert> [names...]\n"
// is answered with "<TLS port>\n"; once the connection's sending side ends,
// the front closes that port and then the connection.
class FrontPort {
 public:
  // Blocks until the front has answered, so once the constructor returns port() is usable. For
  // plain port 40001 and a trusted certificate with one extra name the line sent is "40001 trusted
  // api.openai.com". A missing or colonless variable throws, and so does a reply that is not a
  // nonzero port number.
  FrontPort(asio::io_context& io, unsigned short backend, TestCert cert,
            const std::vector<std::string>& dns_names)
      : control_(io) {
    const std::optional<std::string> front = GetEnv(kFrontVariable);
    const size_t colon = front ? front->rfind(':') : std::string::npos;
    if (colon == std::string::npos) throw std::runtime_error("no TLS front");
    tcp::resolver resolver(io);
    asio::connect(control_, resolver.resolve(front->substr(0, colon), front->substr(colon + 1)));
    // Indexed by the enum's value, so the order must follow TestCert: kOtherName is 2 and gives
    // "other-name".
    static constexpr const char* kCerts[] = {"trusted", "unknown-authority", "other-name"};
    std::string line = std::to_string(backend) + " " + kCerts[static_cast<int>(cert)];
    for (const std::string& name : dns_names) line += " " + name;
    asio::write(control_, asio::buffer(line + "\n"));
    asio::streambuf reply;
    asio::read_until(control_, reply, '\n');
    std::istream in(&reply);
    if (!(in >> port_) || port_ == 0) throw std::runtime_error("the TLS front opened no port");
  }

  unsigned short port() const { return port_; }

  // Closes the TLS port; when this returns, connecting to it is refused.
  void Close() {
    boost::system::error_code ec;
    control_.shutdown(tcp::socket::shutdown_send, ec);
    // Ending the sending side asks the front to close its port. The reads then discard whatever
    // arrives until the front's own close sets `ec`, which is the sign that the port is gone. A
    // failed shutdown skips the wait.
    char byte;
    while (!ec) control_.read_some(asio::buffer(&byte, 1), ec);
    control_.close(ec);
  }

 private:
  tcp::socket control_;
  unsigned short port_ = 0;
};
#endif

// One thread accepts and starts a further thread for each connection. `mu_` guards stopping_,
// threads_, fds_ and requests_; the other fields are set up before the accept thread starts and
// are read without it.
class Server : public TestServer {
 public:
  // `cert` empty: plain HTTP. On Windows a TLS server's own `port` is its
  // plain one; Url() and port() name the front's.
  Server(Handler handler, std::optional<TestCert> cert, const std::vector<std::string>& dns_names,
         unsigned short port)
      : handler_(std::move(handler)), acceptor_(io_), tls_(cert.has_value()) {
#ifndef _WIN32
    if (cert) ssl_ = TestTlsContext(*cert, dns_names);
#endif
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // With port 0 the system picks the port at bind, so the real number is read back here.
    port_ = acceptor_.local_endpoint().port();
    public_port_ = port_;
#ifdef _WIN32
    if (cert) {
      // Comes after listen() because the front is told the plain port it has to relay to.
      front_.emplace(io_, port_, *cert, dns_names);
      public_port_ = front_->port();
    }
#endif
    // Started last: the loop uses the fields above, and an exception thrown earlier in the
    // constructor then leaves no running thread behind.
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Server() override { Stop(); }

  std::string Url(std::string_view path) const override {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(public_port_) +
           std::string(path);
  }

  unsigned short port() const override { return public_port_; }

  std::vector<TestRequest> Requests() override {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // Order matters: set the flag, end the accept thread, then wake and join the connections. A
  // repeated call, such as the destructor's after an explicit Stop(), returns at once. It must not
  // be called from a handler, since that connection's thread would then have to join itself.
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    // A connection of its own wakes the accept call (shutting the listening
    // socket down does not on Windows); the loop then sees the flag.
    {
      boost::system::error_code ec;
      tcp::socket wake(io_);
      wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      // After this join nothing adds to threads_ or fds_ any more, so the lists taken below are
      // complete.
      accept_thread_.join();
    }
    acceptor_.close();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (tcp::socket::native_handle_type fd : fds_) ShutDown(fd);
      // The threads are moved out so that they can be joined without holding `mu_`, which they
      // need themselves to record a request or to leave a stall.
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
#ifdef _WIN32
    if (front_) front_->Close();
#endif
  }

 private:
  void AcceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      // Stop() sets the flag under this same lock, so a connection is either registered before
      // Stop() collects the lists or dropped here. The connection Stop() makes to wake the loop
      // ends in the second way.
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      fds_.push_back(socket->native_handle());
      // The lambda holds the shared_ptr, so the socket lives as long as the thread that serves it.
      threads_.emplace_back([this, socket] { Connection(*socket); });
    }
  }

  void Connection(tcp::socket& socket) {
    boost::system::error_code ec;
#ifndef _WIN32
    if (ssl_) {
      asio::ssl::stream<tcp::socket&> stream(socket, *ssl_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A client that refuses the certificate fails the handshake, so its connection leaves no
      // entry in Requests().
      if (!ec) Exchange(stream);
      socket.close(ec);
      return;
    }
#endif
    Exchange(socket);
    socket.close(ec);
  }

  // Serves the one request of a connection, for plain sockets and TLS streams alike. The request
  // is recorded, the handler is asked, and the head, the body and its proper ending are written in
  // turn; a stall, a cut or a failed write returns before that ending.
  template <class Stream>
  void Exchange(Stream& stream) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(stream, buffer, req, ec);
    // A request that is malformed or breaks off gets no answer and is not recorded.
    if (ec) return;
    TestRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.body = std::move(req.body());
    for (const auto& field : req) {
      std::string name(field.name_string());
      // TestRequest::Header compares names exactly, so they are stored in lower case here.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(name, std::string(field.value()));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    // Runs on the connection's thread without `mu_`: a handler may call Requests(), which already
    // includes this request, but several handlers can run at the same time.
    TestReply reply = handler_(request);
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        (reply.reason.empty() ? std::string(StatusPhrase(reply.status)) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.length == TestReply::Length::kDeclared) {
      // Announces the whole body even if it will be cut. A body of 10 bytes with cut_after 4 says
      // 10 and sends 4, which lets the client notice the loss. With kClose neither header is sent,
      // and the end of the connection ends the body.
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    } else if (reply.length == TestReply::Length::kChunked) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!Write(stream, head)) return;
    size_t n = reply.body.size();
    // Both -1 and a limit at or beyond the body's size leave `n` at the full size, so such a reply
    // counts as uncut.
    if (reply.cut_after >= 0 && static_cast<size_t>(reply.cut_after) < n) {
      n = static_cast<size_t>(reply.cut_after);
    }
    std::string_view body(reply.body.data(), n);
    if (reply.length == TestReply::Length::kChunked) {
      constexpr size_t kChunk = 4096;
      for (size_t at = 0; at < body.size(); at += kChunk) {
        std::string_view part = body.substr(at, kChunk);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
        if (!Write(stream, size_line) || !Write(stream, part) || !Write(stream, "\r\n")) return;
      }
    } else if (!Write(stream, body)) {
      return;
    }
    if (reply.stall) {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate also covers a Stop() that came before the wait began. The wait releases
      // `mu_`, so other connections go on meanwhile.
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    if (n < reply.body.size()) {  // cut: no clean end
      // Behind the front a reset stands for the missing TLS close; the front
      // passes it on as a connection closed without one.
#ifdef _WIN32
      if (front_) stream.set_option(asio::socket_base::linger(true, 0), ec);
#endif
      return;
    }
    // The zero-size chunk is sent only for a complete body; a cut or stalled reply has returned
    // above without it.
    if (reply.length == TestReply::Length::kChunked && !Write(stream, "0\r\n\r\n")) return;
    // Decided at compile time because a plain socket's shutdown() takes different arguments, so
    // this call would not compile for it.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      stream.shutdown(ec);  // close_notify: a clean end of the body
    }
  }

  // Sends all the bytes or returns false. A client that hangs up early thus ends its own exchange
  // without an exception leaving the connection's thread.
  template <class Stream>
  static bool Write(Stream& stream, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
#ifndef _WIN32
  std::shared_ptr<asio::ssl::context> ssl_;
#else
  std::optional<FrontPort> front_;  // the TLS port in front
#endif
  bool tls_ = false;
  unsigned short port_ = 0;
  unsigned short public_port_ = 0;  // the port Url() names
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<tcp::socket::native_handle_type> fds_;
  std::vector<TestRequest> requests_;
};

}  // namespace

// Returns the first match. An absent header and one with an empty value both give an empty string.
std::string TestRequest::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

std::unique_ptr<TestServer> TestServer::Start(Handler handler, bool tls,
                                              const std::vector<std::string>& dns_names,
                                              unsigned short port) {
  // Left empty, this makes Server speak plain HTTP.
  std::optional<TestCert> cert;
  if (tls) cert = TestCert::kTrusted;
  return std::make_unique<Server>(std::move(handler), cert, dns_names, port);
}

std::unique_ptr<TestServer> TestServer::StartTls(Handler handler, TestCert cert) {
  return std::make_unique<Server>(std::move(handler), cert, std::vector<std::string>{}, 0);
}

void TestFiles::Put(const std::string& where, std::string bytes) {
  std::string path = where;
  // The search for the path's slash starts after "://", so its two slashes are not taken for the
  // path. An address ending in "/a/b?x=1" is stored under "/a/b?x=1", query included, and one with
  // no path under "/". Putting the same path again replaces the bytes.
  if (size_t scheme = where.find("://"); scheme != std::string::npos) {
    size_t slash = where.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : where.substr(slash);
  }
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = std::move(bytes);
}

TestReply TestFiles::Answer(const TestRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  // The target is matched exactly, query and all. The lock is held until Serve() has copied the
  // bytes, so a concurrent Put() cannot change them midway.
  auto it = files_.find(request.target);
  if (it == files_.end()) {
    TestReply missing;
    missing.status = 404;
    return missing;
  }
  return TestServer::Serve(it->second, request, true);
}

void ClearProxyEnv() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    UnsetEnv(v);
  }
}

const std::string& TestServer::CaPem() {
#ifdef _WIN32
  // Static because the function returns a reference, which must outlive the call.
  static const std::string none;
  return none;
#else
  return TestAuthorityPem();
#endif
}

std::string TestServer::TlsMissing() {
#ifdef _WIN32
  if (!EnvSet(kFrontVariable)) {
    return std::string("no TLS front: ") + kFrontVariable + " names none (scripts/test starts one)";
  }
#endif
  return {};
}

TestReply TestServer::Serve(const std::string& content, const TestRequest& request,
                            bool honour_range) {
  TestReply reply;
  reply.body = content;
  std::string range = request.Header("range");
  if (!honour_range || range.rfind("bytes=", 0) != 0) return reply;
  int64_t from = 0;
  const char* begin = range.data() + 6;
  const char* end = range.data() + range.size();
  // A range without a readable number is ignored, and the whole content goes out with the default
  // status 200.
  if (std::from_chars(begin, end, from).ec != std::errc()) return reply;
  int64_t size = static_cast<int64_t>(content.size());
  // Empty content has no valid start, so even "bytes=0-" ends up here.
  if (from >= size) {
    reply.status = 416;
    reply.body.clear();
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  reply.status = 206;
  reply.body = content.substr(static_cast<size_t>(from));
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(size - 1) + "/" +
                                                  std::to_string(size));
  return reply;
}

}  // namespace win
