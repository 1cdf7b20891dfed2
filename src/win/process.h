// Child processes: start one, wait for its end, kill it.
//
// A child gets an argument list (without the program name), the whole
// current environment plus a few extra variables, standard input from the
// null device, and its standard output and error both written to one
// LogFile (or to the parent's own streams). It starts with no blocked
// signals and every signal at its default action, whatever the parent
// ignores or blocks. The parent keeps nothing else open in the child: every
// descriptor the program opens is close-on-exec.
//
//   win::LogFile log;
//   if (auto err = win::LogFile::Create(path, 0644, &log)) return err;
//   win::Process child;
//   if (auto err = win::Process::Start({exe, args, {{"SLOGAR_CHILD", "1"}}, &log}, &child))
//     return err;
//   win::ExitStatus st = child.Wait();     // st.Text(): "exit status 1", "signal SIGSEGV"
//
// Linux: posix_spawn (posix_spawnp with search_path) with a clean signal mask and default
// dispositions. Windows: CreateProcessW with the arguments quoted the way CommandLineToArgvW reads
// them back, a Unicode environment block (CREATE_UNICODE_ENVIRONMENT), only the log (standard
// output and error) and NUL (input) inherited, through PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
// CREATE_NO_WINDOW; WaitForSingleObject + GetExitCodeProcess;
// TerminateProcess for Kill.
//
// A Process or LogFile object is thread-compatible: one thread uses it at a
// time. Texts and paths are UTF-8.
#ifndef SLOGAR_WIN_PROCESS_H_
#define SLOGAR_WIN_PROCESS_H_

#include <cstdint>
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
  // `exe` is a bare name looked up on PATH (posix_spawnp; on Windows
  // CreateProcessW's own search, with no application name).
  bool search_path = false;
};

// A started child. The destructor neither waits nor kills: a child that is
// never waited for goes on running on its own.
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
  // Ends the child at once (SIGKILL). Nothing when it has been waited for.
  void Kill();
  // The OS process id; 0 when nothing runs.
  int64_t id() const { return waited_ ? 0 : id_; }

 private:
  int64_t id_ = 0;
  [[maybe_unused]] intptr_t handle_ = 0;  // the process handle on Windows; unused on Linux
  bool waited_ = false;
  ExitStatus status_;
};

// The command line that hands `exe` and `args` to a Windows program: each
// argument comes back unchanged from CommandLineToArgvW (and the C runtime).
// Quotes only where needed; backslashes are doubled only before a quote.
std::string WindowsCommandLine(const std::string& exe, const std::vector<std::string>& args);

}  // namespace win

#endif  // SLOGAR_WIN_PROCESS_H_
