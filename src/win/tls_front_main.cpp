// slogar_tls_front: the TLS side of the Windows tree's test servers, run on
// Linux by scripts/test while the tests run under wine (the Windows test
// server speaks plain HTTP; see win/http_testserver.h).
//
//   slogar_tls_front DIR
//
// Writes the test authority's certificate to DIR/ca.pem, then the control
// port to DIR/port, and serves until it is killed. A control connection
// sends "<plain port> <trusted|unknown-authority|other-name> [names...]\n";
// the front opens a TLS port for it with such a certificate and answers
// "<port>\n". Each connection to that port is relayed: one request read
// through TLS and written to the plain port, then the answer passed back
// until the plain server closes (a TLS close follows) or resets (the TCP
// connection closes without one). When the control connection's sending side
// ends, the TLS port is closed, then the control connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/http_testauthority_linux.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One connection to a TLS port: the request forward, the answer back.
void Relay(std::shared_ptr<tcp::socket> client, std::shared_ptr<asio::ssl::context> context,
           unsigned short backend) {
  boost::system::error_code ec;
  asio::ssl::stream<tcp::socket&> tls(*client, *context);
  tls.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> request;
  beast::http::read(tls, buffer, request, ec);
  if (ec) return;
  tcp::socket plain(client->get_executor());
  plain.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend), ec);
  if (!ec) beast::http::write(plain, request, ec);
  if (ec) return;
  char bytes[16384];
  for (;;) {
    const size_t n = plain.read_some(asio::buffer(bytes), ec);
    if (ec) break;
    asio::write(tls, asio::buffer(bytes, n), ec);
    if (ec) return;
  }
  // Only a clean end of the plain answer ends the TLS one cleanly. The
  // close_notify is sent without waiting for the client's.
  if (ec == asio::error::eof) SSL_shutdown(tls.native_handle());
}

// One control connection and the TLS port it holds open.
void Control(std::shared_ptr<tcp::socket> control) {
  boost::system::error_code ec;
  asio::streambuf line;
  asio::read_until(*control, line, '\n', ec);
  if (ec) return;
  std::istream in(&line);
  unsigned short backend = 0;
  std::string kind;
  in >> backend >> kind;
  std::vector<std::string> names;
  std::string rest;
  std::getline(in, rest);
  std::istringstream words(rest);
  for (std::string name; words >> name;) names.push_back(name);
  std::optional<win::TestCert> cert;
  if (kind == "trusted") cert = win::TestCert::kTrusted;
  if (kind == "unknown-authority") cert = win::TestCert::kUnknownAuthority;
  if (kind == "other-name") cert = win::TestCert::kOtherName;
  if (backend == 0 || !cert) return;
  std::shared_ptr<asio::ssl::context> context = win::TestTlsContext(*cert, names);

  tcp::acceptor acceptor(control->get_executor(),
                         tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();
  std::mutex mu;
  bool closing = false;  // guarded by mu
  std::thread accepting([&] {
    for (;;) {
      auto client = std::make_shared<tcp::socket>(control->get_executor());
      boost::system::error_code accept_ec;
      acceptor.accept(*client, accept_ec);
      std::lock_guard<std::mutex> lock(mu);
      if (closing) return;
      if (!accept_ec) std::thread(Relay, client, context, backend).detach();
    }
  });
  asio::write(*control, asio::buffer(std::to_string(port) + "\n"), ec);
  char byte;
  while (!ec) control->read_some(asio::buffer(&byte, 1), ec);
  {
    std::lock_guard<std::mutex> lock(mu);
    closing = true;
  }
  tcp::socket wake(control->get_executor());
  wake.connect(acceptor.local_endpoint(), ec);
  accepting.join();
  acceptor.close(ec);
  control->close(ec);
}

// Writes a file whole under a temporary name, then renames it, so a reader
// that sees it sees all of it.
bool Publish(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: slogar_tls_front DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  if (!Publish(dir / "ca.pem", win::TestAuthorityPem()) ||
      !Publish(dir / "port", std::to_string(acceptor.local_endpoint().port()) + "\n")) {
    std::fprintf(stderr, "slogar_tls_front: cannot write to %s\n", dir.c_str());
    return 1;
  }
  for (;;) {
    auto control = std::make_shared<tcp::socket>(io);
    boost::system::error_code ec;
    acceptor.accept(*control, ec);
    if (!ec) std::thread(Control, control).detach();
  }
}
