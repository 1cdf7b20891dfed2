/*
 * Implements log files and child processes on POSIX calls. Process::Start turns the options into
 * argument and environment arrays, tells posix_spawn how to set up descriptors and signals, and
 * keeps the pid. Wait reaps that pid with waitpid and stores the result, after which Kill leaves
 * the pid alone. A LogFile holds one O_APPEND descriptor that Start duplicates onto the child's
 * output, so parent and child add to the end of the same file.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    // An entry without '=' counts as a name in full, because substr accepts npos as its length.
    // Names must match exactly, including letter case.
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) out.push_back(n + "=" + v);
  return out;
}

// The pointers lead into `texts`, so those strings must stay alive and unchanged until the spawn
// call returns. The closing null pointer marks the end of the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Error LogFile::Create(const std::string& path, int mode, LogFile* out) {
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
      // A signal arrived before anything was written, so the same bytes are tried again. After any
      // other error, the part written by earlier rounds stays in the file.
      if (errno == EINTR) continue;
      return OsError(errno);
    }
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
    // Signal 11 has the abbreviation "SEGV" and gives "signal SIGSEGV"; a number without an
    // abbreviation is printed as digits.
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("signal SIG") + abbrev : "signal " + std::to_string(signal);
  }
  return "exit status " + std::to_string(code);
}

Process::~Process() = default;

// The source keeps id 0, so its Wait() returns at once and its Kill() does nothing.
Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)), waited_(other.waited_), status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  id_ = std::exchange(other.id_, 0);
  waited_ = other.waited_;
  status_ = other.status_;
  return *this;
}

base::Error Process::Start(const ProcessOptions& options, Process* out) {
  std::vector<std::string> argv_texts{options.exe};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = MergedEnvironment(options.env);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.output && options.output->is_open()) {
    int fd = static_cast<int>(options.output->handle());
    // dup2 leaves descriptors 1 and 2 without close-on-exec, so they survive the exec while the
    // log's own descriptor is closed by it.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored in the attributes.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  auto spawn = options.search_path ? ::posix_spawnp : ::posix_spawn;
  int rc = spawn(&pid, options.exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the message is built from `rc`, not errno.
  if (rc != 0) {
    return base::Error::New("не удалось запустить " + options.exe + ": " + OsErrorText(rc));
  }
  *out = Process();
  out->id_ = pid;
  return {};
}

ExitStatus Process::Wait() {
  if (waited_ || id_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &st, 0);
  } while (r < 0 && errno == EINTR);
  // Set even when waitpid fails: the pid may already belong to another process, so it must not be
  // waited for or killed again.
  waited_ = true;
  if (r < 0) {
    // A failed wait gives code -1 and signal 0, which is not ok().
    status_ = ExitStatus{};
  } else if (WIFEXITED(st)) {
    status_ = ExitStatus{WEXITSTATUS(st), 0};
  } else if (WIFSIGNALED(st)) {
    status_ = ExitStatus{-1, WTERMSIG(st)};
  }
  return status_;
}

void Process::Kill() {
  if (!waited_ && id_ > 0) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

}  // namespace win
