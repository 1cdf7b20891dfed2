// The harness's channel on Windows: a TCP connection to the loopback port
// named by SLOGAR_CONTROL_PORT (descriptors cannot be handed to a Windows
// program, and not at all into wine). One socket serves both directions.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <charconv>
#include <mutex>

#include "host/window_control.h"
#include "win/system.h"

namespace host {
namespace {

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The connected socket; INVALID_SOCKET when the port is not a number or no
// one listens there.
SOCKET Dial(std::string_view port_text) {
  int port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0 ||
      port > 65535 || !StartWinsock()) {
    return INVALID_SOCKET;
  }
  // Not inheritable: a child started later gets no copy of the channel.
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

std::unique_ptr<ControlChannel> ControlChannel::FromEnv() {
  std::string port = win::GetEnv("SLOGAR_CONTROL_PORT").value_or("");
  if (port.empty()) return nullptr;
  SOCKET s = Dial(port);
  if (s == INVALID_SOCKET) return nullptr;
  // Socket handles are kernel handles, whose values fit in 32 bits.
  const int fd = static_cast<int>(s);
  return std::make_unique<ControlChannel>(fd, fd);
}

ControlChannel::ControlChannel(int write_fd, int read_fd)
    : write_fd_(write_fd), read_fd_(read_fd) {}

ControlChannel::~ControlChannel() {
  ::closesocket(AsSocket(write_fd_));
  if (read_fd_ != write_fd_) ::closesocket(AsSocket(read_fd_));
}

bool ControlChannel::Send(const base::Json& message) {
  std::string line = base::Dump(message) + "\n";
  std::lock_guard<std::mutex> lock(write_mu_);
  size_t done = 0;
  while (done < line.size()) {
    const int n =
        ::send(AsSocket(write_fd_), line.data() + done, static_cast<int>(line.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ControlChannel::ReadSome(char* buf, size_t size) {
  return ::recv(AsSocket(read_fd_), buf, static_cast<int>(size), 0);
}

}  // namespace host
