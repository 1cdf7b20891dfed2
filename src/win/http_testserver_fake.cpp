// The scripted test server: Beast parses requests, answers are written by
// hand so that they can misbehave on purpose. Beast stays in this one file.
// TLS (OpenSSL) is built on Linux only; the Windows tree serves plain HTTP.
#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

#ifndef _WIN32
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "x509 extension");
  X509_EXTENSION_free(ext);
}

Cert MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
              bool ca, const std::string& names = "IP:127.0.0.1,DNS:localhost") {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "x509 sign");
  return cert;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// The authority and one server certificate, made once per test process.
struct Authority {
  Key ca_key{EVP_EC_gen("P-256")};
  Cert ca_cert;
  Key server_key{EVP_EC_gen("P-256")};
  Cert server_cert;
  std::string ca_pem;

  Authority() {
    Check(ca_key && server_key, "key generation");
    ca_cert = MakeCert(ca_key.get(), "Slogar test authority", nullptr, nullptr, 1, true);
    server_cert = MakeCert(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), 2, false);
    ca_pem = ToPem(ca_cert.get());
  }

  // A server certificate that also names `dns_names`.
  Cert CertFor(const std::vector<std::string>& dns_names) {
    std::string names = "IP:127.0.0.1,DNS:localhost";
    for (const std::string& n : dns_names) names += ",DNS:" + n;
    std::lock_guard<std::mutex> lock(mu);
    return MakeCert(server_key.get(), "127.0.0.1", ca_cert.get(), ca_key.get(), ++serial, false,
                    names);
  }

  std::mutex mu;
  long serial = 2;
};

Authority& TheAuthority() {
  static Authority* authority = new Authority();
  return *authority;
}
#endif

class Server : public TestServer {
 public:
  Server(Handler handler, bool tls, const std::vector<std::string>& dns_names, unsigned short port)
      : handler_(std::move(handler)), acceptor_(io_), tls_(tls) {
    if (tls) {
#ifdef _WIN32
      (void)dns_names;
      throw std::runtime_error("the Windows test server serves plain HTTP only");
#else
      Authority& a = TheAuthority();
      ssl_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      Cert named;
      if (!dns_names.empty()) named = a.CertFor(dns_names);
      X509* cert = named ? named.get() : a.server_cert.get();
      Check(SSL_CTX_use_certificate(ssl_->native_handle(), cert) == 1, "cert");
      Check(SSL_CTX_use_PrivateKey(ssl_->native_handle(), a.server_key.get()) == 1, "key");
#endif
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Server() override { Stop(); }

  std::string Url(std::string_view path) const override {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }

  unsigned short port() const override { return port_; }

  std::vector<TestRequest> Requests() override {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    ShutDown(acceptor_.native_handle());
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (tcp::socket::native_handle_type fd : fds_) ShutDown(fd);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      fds_.push_back(socket->native_handle());
      threads_.emplace_back([this, socket] { Connection(*socket); });
    }
  }

  void Connection(tcp::socket& socket) {
    boost::system::error_code ec;
#ifndef _WIN32
    if (ssl_) {
      asio::ssl::stream<tcp::socket&> stream(socket, *ssl_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) Exchange(stream);
      socket.close(ec);
      return;
    }
#endif
    Exchange(socket);
    socket.close(ec);
  }

  template <class Stream>
  void Exchange(Stream& stream) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(stream, buffer, req, ec);
    if (ec) return;
    TestRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.body = std::move(req.body());
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(name, std::string(field.value()));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    TestReply reply = handler_(request);
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        (reply.reason.empty() ? std::string(StatusPhrase(reply.status)) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.length == TestReply::Length::kDeclared) {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    } else if (reply.length == TestReply::Length::kChunked) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!Write(stream, head)) return;
    size_t n = reply.body.size();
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
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    if (n < reply.body.size()) return;  // cut: no clean end
    if (reply.length == TestReply::Length::kChunked && !Write(stream, "0\r\n\r\n")) return;
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      stream.shutdown(ec);  // close_notify: a clean end of the body
    }
  }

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
  std::unique_ptr<asio::ssl::context> ssl_;
#endif
  bool tls_ = false;
  unsigned short port_ = 0;
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<tcp::socket::native_handle_type> fds_;
  std::vector<TestRequest> requests_;
};

}  // namespace

std::string TestRequest::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

std::unique_ptr<TestServer> TestServer::Start(Handler handler, bool tls,
                                              const std::vector<std::string>& dns_names,
                                              unsigned short port) {
  return std::make_unique<Server>(std::move(handler), tls, dns_names, port);
}

void TestFiles::Put(const std::string& where, std::string bytes) {
  std::string path = where;
  if (size_t scheme = where.find("://"); scheme != std::string::npos) {
    size_t slash = where.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : where.substr(slash);
  }
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = std::move(bytes);
}

TestReply TestFiles::Answer(const TestRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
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
  throw std::runtime_error("the Windows test server has no authority");
#else
  return TheAuthority().ca_pem;
#endif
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
  if (std::from_chars(begin, end, from).ec != std::errc()) return reply;
  int64_t size = static_cast<int64_t>(content.size());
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
