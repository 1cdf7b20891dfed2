/*
 * Keeps one instance per data folder with a flock on a file and passes show requests over a unix
 * socket next to it. Both names come from InstancePath, so two processes that resolve the same
 * folder and InstanceId meet at one address. ShowServer::Start binds the socket and runs
 * State::Serve on a thread, which handles one client at a time and calls on_show there. A byte in
 * the wake pipe, written by Stop, ends both the wait for clients and a read in progress.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/task.h"
#include "win/files.h"
#include "win/instance.h"
#include "win/system.h"

namespace win {
namespace {

constexpr char kShow[] = "show";
constexpr int kReadTimeoutMs = 1000;

// The folder for the lock and the socket: $XDG_RUNTIME_DIR (private to the
// user by definition), else our own "slogar-<uid>" under the temporary
// folder, which must be a real folder of this user that nobody else can
// enter.
base::Error InstanceDir(std::string* out) {
  if (auto runtime = GetEnv("XDG_RUNTIME_DIR");
      runtime && !runtime->empty() && runtime->front() == '/') {
    struct stat st;
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *out = *runtime;
      return {};
    }
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string dir = base::PathToUtf8(tmp / ("slogar-" + std::to_string(::getuid())));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OsError(errno, dir);
  struct stat st;
  // lstat judges a link itself, not its target, so a link under this name fails S_ISDIR below. An
  // EEXIST from mkdir is accepted only because of these checks: mode 0755 & 077 gives 055 and is
  // refused, 0700 gives 0.
  if (::lstat(dir.c_str(), &st) != 0) return OsError(errno, dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return base::Error::New(dir + ": чужая или открытая для других папка");
  }
  *out = dir;
  return {};
}

base::Error InstancePath(const std::string& dataDir, const char* suffix, std::string* out) {
  std::string dir;
  if (auto err = InstanceDir(&dir)) return err;
  *out = dir + "/slogar-" + InstanceId(dataDir) + suffix;
  return {};
}

base::Error SocketAddress(const std::string& dataDir, sockaddr_un* addr) {
  std::string path;
  if (auto err = InstancePath(dataDir, ".sock", &path)) return err;
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  // sun_path must also hold the closing NUL: with its 108 bytes on Linux, 107 characters fit and
  // 108 do not.
  if (path.size() >= sizeof addr->sun_path) return OsError(ENAMETOOLONG, path);
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return {};
}

// Reads the request of one client: at most a few bytes, until the client
// closes its side, within the read timeout. Empty on a wake-up of `wake`.
std::string ReadRequest(int fd, int wake) {
  std::string got;
  char buf[16];
  // sizeof kShow is 5 with its NUL, so reading stops once 6 bytes are in: by then the text cannot
  // equal "show". Five bytes or fewer need the end of the stream to be judged.
  while (got.size() <= sizeof kShow) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, kReadTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[1].revents & POLLIN)) return {};
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

base::Error InstanceLock::Acquire(const std::string& dataDir) {
  // A second open of the same file would conflict with this object's own flock, so the old lock
  // goes first, and stays gone if the new one fails.
  Release();
  std::string path;
  if (auto err = InstancePath(dataDir, ".lock", &path)) return err;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return OsError(errno, path);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return kErrAlreadyRunning;
    return OsError(err, path);
  }
  handle_ = fd;
  return {};
}

// The file stays on disk: if it were removed, one process could hold the unlinked file while
// another locks a new one of the same name.
void InstanceLock::Release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // the lock goes with the descriptor
  handle_ = -1;
}

base::Error AskToShow(const std::string& dataDir) {
  sockaddr_un addr;
  if (auto err = SocketAddress(dataDir, &addr)) return err;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return OsError(errno);
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  base::Error result;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kShow - 1)) {
    result = OsError(errno, addr.sun_path);
  }
  ::close(fd);
  // Success means the request was handed to the socket, not that on_show has run.
  return result;
}

struct ShowServer::State {
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::string path;
  std::function<void()> on_show;
  std::thread thread;

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & POLLIN) return;
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The peer's uid is checked first, so a client of another user is hung up on without being
      // read.
      if (SameUser(c) && ReadRequest(c, wake[0]) == kShow) on_show();
      ::close(c);  // after on_show: a client that sees the hang-up knows it was served
    }
  }
};

ShowServer::ShowServer() = default;

ShowServer::~ShowServer() { Stop(); }

base::Error ShowServer::Start(const std::string& dataDir, std::function<void()> on_show) {
  Stop();
  sockaddr_un addr;
  if (auto err = SocketAddress(dataDir, &addr)) return err;
  auto st = std::make_unique<State>();
  st->path = addr.sun_path;
  st->on_show = std::move(on_show);
  st->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (st->listen_fd < 0) return OsError(errno);
  ::unlink(st->path.c_str());  // a stale socket of an earlier run
  if (::bind(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(st->listen_fd, 8) != 0 || ::pipe2(st->wake, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(st->listen_fd);
    ::unlink(st->path.c_str());
    return OsError(err, st->path);
  }
  // The State is on the heap, so this pointer stays good when st moves into state_.
  State* raw = st.get();
  st->thread = std::thread([raw] { base::RunGuarded([raw] { raw->Serve(); }, nullptr); });
  state_ = std::move(st);
  return {};
}

void ShowServer::Stop() {
  if (!state_) return;
  char b = 1;
  // Nobody reads this byte, so the pipe stays readable: ReadRequest gives up its client, then
  // Serve sees the same byte and returns. The descriptors are closed only after the join, since
  // the thread polls them until then.
  ssize_t n = ::write(state_->wake[1], &b, 1);
  (void)n;
  state_->thread.join();
  ::close(state_->listen_fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
  ::unlink(state_->path.c_str());
  state_.reset();
}

}  // namespace win
