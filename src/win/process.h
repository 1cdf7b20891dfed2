// Child processes: start one, wait for its end, kill it.
//
// A child gets an argument list (without the program name), the whole
// current environment plus a few extra variables, a working folder (or the
// parent's), standard input from the null device, and its standard output
// and error both written to one LogFile (or to the parent's own streams).
// It starts with no blocked signals and every signal at its default action,
// whatever the parent ignores or blocks. Nothing past those three streams
// reaches it. A child started with `die_with_parent` ends when the parent
// ends, a crash included.
//
//   win::LogFile log;
//   if (auto err = win::LogFile::Create(path, 0644, &log)) return err;
//   win::Process child;
//   if (auto err = win::Process::Start({exe, args, {{"SLOGAR_CHILD", "1"}}, &log}, &child))
//     return err;
//   win::ExitStatus st = child.Wait();     // st.Text(): "exit status 1", "signal SIGSEGV"
//
// Linux: fork with every signal blocked; the child sets default dispositions,
// prctl(PR_SET_PDEATHSIG, SIGKILL) and checks getppid (die_with_parent),
// opens /dev/null, dup2s the log, chdirs, marks every descriptor past 2
// close-on-exec (close_range, else fcntl up to the limit), clears the mask
// and execves; a failure before exec comes back over a close-on-exec pipe.
// The parent holds a pidfd (pidfd_open) for timed waits. The death signal
// fires when the *thread* that started the child ends: start children that
// must outlive a task from a long-lived thread. PATH is searched in the
// parent (search_path).
// Windows: CreateProcessW CREATE_SUSPENDED with the arguments quoted the way
// CommandLineToArgvW reads them back, a Unicode environment block
// (CREATE_UNICODE_ENVIRONMENT), the working folder, only the log (standard
// output and error) and NUL (input) inherited, through
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST, CREATE_NO_WINDOW and SW_HIDE. With
// die_with_parent: CreateJobObjectW, SetInformationJobObject
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), AssignProcessToJobObject, then
// ResumeThread. A parent that sits in a job of its own on Windows 7 (no
// nested jobs) starts the child again with CREATE_BREAKAWAY_FROM_JOB when
// that job allows it, else without a job (dies_with_parent() false).
// WaitForSingleObject (timed) + GetExitCodeProcess; TerminateProcess for Kill.
//
// Wait, WaitFor, Kill and id may be called from two threads at once (one
// waiting while another kills); starting, moving and destroying are
// thread-compatible. A LogFile object is thread-compatible. Texts and paths
// are UTF-8.
#ifndef SLOGAR_WIN_PROCESS_H_
#define SLOGAR_WIN_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace win {

// A file opened for appending, which children write their output to and the
// parent adds its own lines to between children. Closed by the destructor.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the file (or truncates an existing one) with `mode`.
  static base::Error Create(const std::string& path, int mode, LogFile* out);
  // Opens an existing file for appending.
  static base::Error OpenAppend(const std::string& path, LogFile* out);

  base::Error Append(std::string_view text);
  // The file's current size in bytes (children's output included); -1 when
  // it cannot be read.
  int64_t Size() const;
  void Close();
  bool is_open() const { return handle_ != -1; }
  // The OS handle (a descriptor on Linux), for the process starter.
  intptr_t handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // the exit code when the child exited, else -1
  int signal = 0;  // the signal that ended it (Linux), else 0

  bool ok() const { return code == 0; }
  // "exit status 3", "signal SIGSEGV".
  std::string Text() const;
};

struct ProcessOptions {
  std::string exe;                // the executable's path
  std::vector<std::string> args;  // without the program name
  // Added to the current environment; a name already there takes this value.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output and error; nullptr: the parent's own streams.
  const LogFile* output = nullptr;
  // `exe` is a bare name looked up on PATH (on Windows CreateProcessW's own
  // search, with no application name).
  bool search_path = false;
  // The child's working folder; empty: the parent's.
  std::string dir{};
  // The child is killed when the parent process ends. On Windows it is also
  // killed when its Process object is destroyed (the job closes).
  bool die_with_parent = false;
};

// A started child. The destructor neither waits nor kills (but see
// die_with_parent): a child that is never waited for goes on running on its
// own.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the child. Failure: "не удалось запустить <exe>: <OS reason>".
  static base::Error Start(const ProcessOptions& options, Process* out);

  // Waits until the child ends (once; later calls return the same status).
  ExitStatus Wait();
  // Waits at most `timeout` (0: just looks); true with `*status` set when
  // the child has ended.
  bool WaitFor(std::chrono::milliseconds timeout, ExitStatus* status);
  // Ends the child at once (SIGKILL). Nothing when it has been waited for.
  void Kill();
  // The OS process id; 0 when nothing runs.
  int64_t id() const;
  // Started with die_with_parent and bound to the parent's life.
  bool dies_with_parent() const { return bound_; }

 private:
  // Under mu_: collects the status when the child has ended.
  void ReapLocked();

  mutable std::mutex mu_;
  int64_t id_ = 0;
  // The process handle on Windows, a pidfd on Linux (-1 where the kernel
  // has none).
  intptr_t handle_ = -1;
  [[maybe_unused]] intptr_t job_ = 0;  // the kill-on-close job on Windows
  bool bound_ = false;
  bool waited_ = false;  // guarded by mu_
  ExitStatus status_;    // guarded by mu_
};

// The command line that hands `exe` and `args` to a Windows program: each
// argument comes back unchanged from CommandLineToArgvW (and the C runtime).
// Quotes only where needed; backslashes are doubled only before a quote.
std::string WindowsCommandLine(const std::string& exe, const std::vector<std::string>& args);

}  // namespace win

#endif  // SLOGAR_WIN_PROCESS_H_
