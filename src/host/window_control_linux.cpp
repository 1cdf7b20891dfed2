/*
 * Finds, writes and reads the control channel on Linux descriptors. The environment value is
 * accepted only if each number is an open pipe or socket, and the channel then owns and closes
 * them. Writing has its own lock; reading relies on the caller holding ask_mu_.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "host/window_control.h"

namespace host {
namespace {

int ParseFd(std::string_view text) {
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole text must be a number, so "7x" is refused, and 0 to 2 are the standard streams.
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return -1;
  return fd;
}

}  // namespace

std::unique_ptr<ControlChannel> ControlChannel::FromEnv() {
  const char* env = std::getenv("SLOGAR_CONTROL_FD");
  if (!env || !*env) return nullptr;
  std::string_view text(env);
  size_t comma = text.find(',');
  int w = ParseFd(text.substr(0, comma));
  // "7" gives 7 for both directions; "8,7" writes to 8 and reads from 7.
  int r = comma == std::string_view::npos ? w : ParseFd(text.substr(comma + 1));
  if (w < 0 || r < 0) return nullptr;
  return std::make_unique<ControlChannel>(w, r);
}

ControlChannel::ControlChannel(int write_fd, int read_fd)
    : write_fd_(write_fd), read_fd_(read_fd) {}

ControlChannel::~ControlChannel() {
  close(write_fd_);
  // With one two-way descriptor a second close could hit an unrelated, newly opened one.
  if (read_fd_ != write_fd_) close(read_fd_);
}

bool ControlChannel::Send(const base::Json& message) {
  std::string line = base::Dump(message) + "\n";
  // Held for the whole line, so partial writes from two threads cannot mix.
  std::lock_guard<std::mutex> lock(write_mu_);
  size_t done = 0;
  while (done < line.size()) {
    // A socket whose harness went away answers EPIPE instead of killing us.
    ssize_t n = send(write_fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    // send() works on sockets only; a pipe fails with ENOTSOCK and gets the same bytes through
    // write().
    if (n < 0 && errno == ENOTSOCK) n = write(write_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ControlChannel::ReadSome(char* buf, size_t size) {
  for (;;) {
    ssize_t n = read(read_fd_, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

}  // namespace host
