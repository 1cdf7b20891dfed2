/*
 * Starts a child by fork and execve, follows it to its end with waitpid, and manages the log its
 * output goes to. Start prepares strings, pointer arrays and the descriptor limit before fork,
 * because the child may make only async-signal-safe calls; ChildSetUp then shapes the child. An
 * errno read from the report pipe means the child failed before exec, while end of file lets Start
 * fill in the Process. From then on WaitFor, Kill and id meet at mu_, and the id counts as live
 * until ReapLocked sets waited_.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "win/files.h"
#include "win/process.h"

extern char** environ;

namespace win {
namespace {

// The current environment with `extra` put in (replacing variables of the
// same name), as "NAME=value" texts.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) out.push_back(n + "=" + v);
  return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec; execve stops
// reading at the final null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The first executable `name` in a folder of PATH; empty when none.
std::string FindOnPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry means the current folder: with "/a::/b" the tries are /a/name, ./name and
    // /b/name.
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// In the child after fork: reports `code` to the parent and ends.
[[noreturn]] void ChildFail(int report, int code) {
  ssize_t n;
  do {
    n = ::write(report, &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// In the child after fork: default signal actions, the death signal, the
// three streams, the folder, nothing else open across exec, no blocked
// signals. Async-signal-safe calls only.
void ChildSetUp(pid_t parent, bool die_with_parent, int log, const char* dir, int report,
                int fd_end) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Exec resets caught signals but keeps ignored ones ignored, so the defaults are set by hand.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL, STOP: EINVAL
  if (die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(report, errno);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
  }
  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) ChildFail(report, errno);
  // If the parent runs with descriptor 0 closed, open returns 0 itself, and closing it here would
  // take away the child's standard input.
  if (in != 0) {
    ::dup2(in, 0);
    ::close(in);
  }
  if (log >= 0) {
    if (::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ChildFail(report, errno);
  }
  if (dir != nullptr && ::chdir(dir) != 0) ChildFail(report, errno);
  // Whatever the program opened without close-on-exec stays behind.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Taken when close_range fails, as on a kernel without it; with a limit of 1024 this marks 3
    // to 1023. `report` already has the flag from pipe2.
    for (int fd = 3; fd < fd_end; ++fd) {
      if (fd != report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Unblocking comes last, so a signal sent to the child since fork meets the default action and
  // not a handler of the parent.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

base::Error LogFile::Create(const std::string& path, int mode, LogFile* out) {
  // O_APPEND puts each write at the file's current end, so parent and children add to the log
  // without overwriting each other.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return OsError(errno, path);
  ::fchmod(fd, static_cast<mode_t>(mode));  // not narrowed by the umask
  // The old file is closed only once the new one is open, so a failed open leaves `out` as it was.
  out->Close();
  out->handle_ = fd;
  return {};
}

base::Error LogFile::OpenAppend(const std::string& path, LogFile* out) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return OsError(errno, path);
  out->Close();
  out->handle_ = fd;
  return {};
}

base::Error LogFile::Append(std::string_view text) {
  if (handle_ < 0) return OsError(EBADF);
  while (!text.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError(errno);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int64_t LogFile::Size() const {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void LogFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string ExitStatus::Text() const {
  if (signal != 0) {
    // The abbreviation comes without its prefix, "SEGV" for SIGSEGV, and is null for a number that
    // has none.
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("signal SIG") + abbrev : "signal " + std::to_string(signal);
  }
  return "exit status " + std::to_string(code);
}

Process::~Process() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The mutex cannot move, so the new object has its own and `other` is read without a lock. With
// id_ 0 and handle_ -1, `other` no longer refers to the child.
Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      bound_(other.bound_),
      waited_(other.waited_),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    bound_ = other.bound_;
    waited_ = other.waited_;
    status_ = other.status_;
  }
  return *this;
}

base::Error Process::Start(const ProcessOptions& options, Process* out) {
  auto failed = [&](int code) {
    return base::Error::New("не удалось запустить " + options.exe + ": " + OsErrorText(code));
  };
  std::string path = options.exe;
  if (options.search_path && path.find('/') == std::string::npos) {
    path = FindOnPath(options.exe);
    if (path.empty()) return failed(ENOENT);
  }
  // argv[0] stays the name the caller gave, even when the PATH search found a longer path to run.
  std::vector<std::string> argv_texts{options.exe};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = MergedEnvironment(options.env);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  const int log =
      options.output && options.output->is_open() ? static_cast<int>(options.output->handle()) : -1;
  const char* dir = options.dir.empty() ? nullptr : options.dir.c_str();
  rlimit lim{};
  const int fd_end = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                         : 1 << 16;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  // The child must not run the parent's handlers before it resets them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: async-signal-safe calls only until exec.
    ChildSetUp(parent, options.die_with_parent, log, dir, report[1], fd_end);
    ::execve(path.c_str(), argv.data(), envp.data());
    ChildFail(report[1], errno);
  }
  // Saved at once, since the calls below may change errno before it is reported.
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return failed(fork_error);
  }
  // The read blocks until the child fails or execs. Exec closes the child's end of the pipe and
  // gives 0 bytes, but only because the parent has closed its own copy of the write end first.
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    // The failed child is collected here, since no Process will refer to it and it would stay a
    // zombie.
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return failed(child_error);
  }
  *out = Process();
  out->id_ = pid;
  out->handle_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1: polls instead
  out->bound_ = options.die_with_parent;
  return {};
}

void Process::ReapLocked() {
  if (waited_ || id_ <= 0) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;  // still running
  waited_ = true;
  // No status could be had, for instance because the child was collected elsewhere; the default,
  // code -1, stands and later calls do not ask again.
  if (r < 0) {
    status_ = ExitStatus{};
  } else if (WIFEXITED(st)) {
    status_ = ExitStatus{WEXITSTATUS(st), 0};
  } else if (WIFSIGNALED(st)) {
    status_ = ExitStatus{-1, WTERMSIG(st)};
  }
}

bool Process::WaitFor(std::chrono::milliseconds timeout, ExitStatus* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ReapLocked();
      // A Process that was never started also ends the wait at once, with code -1.
      if (waited_ || id_ <= 0) {
        *status = status_;
        return true;
      }
    }
    // Rounded up, so a remaining 0.4 ms becomes a 1 ms wait and not an early false. A timeout of 0
    // gets here after one look at the child.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (handle_ >= 0) {
      // Readable once the child has ended; reaping stays under the lock, so
      // Kill never signals a reused id.
      pollfd p{static_cast<int>(handle_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<int64_t>(left.count(), 10) * 1000));
    }
  }
}

ExitStatus Process::Wait() {
  ExitStatus st;
  while (!WaitFor(std::chrono::hours(24), &st)) {
  }
  return st;
}

void Process::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  // An ended child keeps its id until it is reaped, and reaping needs the same lock, so the id
  // cannot pass to another process between the check and the signal.
  if (!waited_ && id_ > 0) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

int64_t Process::id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waited_ ? 0 : id_;
}

}  // namespace win
