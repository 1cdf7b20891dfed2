/*
 * Runs child processes and append-only log files on Win32 handles stored as integers, with -1 for
 * no file or process and 0 for no job. Start prepares the command line, environment and standard
 * handles, creates the child suspended, binds it to a job if asked and only then lets it run.
 * Waits block on the process handle outside the mutex; ReapLocked then records the exit status
 * once under it, and Kill and id() go by the same waited_ flag. Moves take no lock, so no other
 * thread may use either object meanwhile.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "win/files.h"
#include "win/process.h"

namespace win {
namespace {

const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

wchar_t* Wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }

// The current environment with `extra` put in, as a block of
// "NAME=value\0" entries ended by another "\0". Names compare without regard
// to letter case, as Windows does.
std::u16string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::u16string> names;
  for (const auto& [n, v] : extra) names.push_back(base::utf8::ToUtf16(n));
  std::u16string block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      std::u16string entry(reinterpret_cast<const char16_t*>(e));
      // "=C:=C:\dir" entries start with '='; the name ends at the next one.
      std::u16string name = entry.substr(0, entry.find(u'=', 1));
      bool replaced = false;
      for (auto& n : names) {
        replaced = replaced || CompareStringOrdinal(reinterpret_cast<const wchar_t*>(name.c_str()),
                                                    -1, Wide(n), -1, TRUE) == CSTR_EQUAL;
      }
      // Inherited entries that `extra` names are left out here and added below: with PATH=x in
      // `extra`, an inherited "Path=C:\bin" is dropped, so the child sees one value.
      if (!replaced) block += entry + u'\0';
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [n, v] : extra) block += base::utf8::ToUtf16(n + "=" + v) + u'\0';
  block += u'\0';
  return block;
}

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// This process sits in a job that lets its children leave it.
bool ParentJobAllowsBreakaway() {
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                 nullptr)) {
    return false;
  }
  return (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
}

}  // namespace

base::Error LogFile::Create(const std::string& path, int, LogFile* out) {
  std::u16string p = base::utf8::ToUtf16(path);
  // Truncate first; then keep an append-only handle, so every write (ours
  // and the child's) lands at the end.
  HANDLE h = CreateFileW(Wide(p), GENERIC_WRITE, kShare, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError(static_cast<int>(GetLastError()), path);
  CloseHandle(h);
  return OpenAppend(path, out);
}

base::Error LogFile::OpenAppend(const std::string& path, LogFile* out) {
  std::u16string p = base::utf8::ToUtf16(path);
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the end of the
  // file, wherever the file pointer is; FILE_READ_ATTRIBUTES is what Size() needs.
  HANDLE h = CreateFileW(Wide(p), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShare,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError(static_cast<int>(GetLastError()), path);
  // The old file is closed only once the new one is open, so a failure leaves `out` as it was.
  out->Close();
  out->handle_ = reinterpret_cast<intptr_t>(h);
  return {};
}

base::Error LogFile::Append(std::string_view text) {
  if (handle_ == -1) return OsError(ERROR_INVALID_HANDLE);
  while (!text.empty()) {
    // WriteFile counts in a DWORD, so a long text goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls. A failure midway leaves the earlier pieces in the file.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), text.data(), chunk, &written, nullptr)) {
      return OsError(static_cast<int>(GetLastError()));
    }
    text.remove_prefix(written);
  }
  return {};
}

int64_t LogFile::Size() const {
  LARGE_INTEGER size;
  if (handle_ == -1 || !GetFileSizeEx(Handle(handle_), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

void LogFile::Close() {
  if (handle_ != -1) CloseHandle(Handle(handle_));
  handle_ = -1;
}

std::string ExitStatus::Text() const {
  // Crash codes such as 0xC0000005 read best unsigned.
  return "exit status " + std::to_string(static_cast<uint32_t>(code));
}

Process::~Process() {
  if (handle_ != -1) CloseHandle(Handle(handle_));
  if (job_) CloseHandle(Handle(job_));  // kills what is left of a bound child
}

// The source is left with id 0 and no handles, so its destructor closes nothing. The mutex is not
// moved; each object keeps its own.
Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      job_(std::exchange(other.job_, 0)),
      bound_(other.bound_),
      waited_(other.waited_),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(Handle(handle_));
    if (job_) CloseHandle(Handle(job_));
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    job_ = std::exchange(other.job_, 0);
    bound_ = other.bound_;
    waited_ = other.waited_;
    status_ = other.status_;
  }
  return *this;
}

base::Error Process::Start(const ProcessOptions& options, Process* out) {
  std::u16string exe = base::utf8::ToUtf16(options.exe);
  std::u16string command = base::utf8::ToUtf16(WindowsCommandLine(options.exe, options.args));
  std::u16string env = EnvironmentBlock(options.env);
  std::u16string dir = base::utf8::ToUtf16(options.dir);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  BOOL inherit = FALSE;
  HANDLE nul = INVALID_HANDLE_VALUE;
  HANDLE log = INVALID_HANDLE_VALUE;
  std::vector<char> list_buf;
  if (options.output && options.output->is_open()) {
    // Exactly these two handles reach the child, whatever else is open.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul = CreateFileW(L"NUL", GENERIC_READ, kShare, &sa, OPEN_EXISTING, 0, nullptr);
    log = Handle(options.output->handle());
    SetHandleInformation(log, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE handles[2] = {log, nul};
    DWORD count = nul == INVALID_HANDLE_VALUE ? 1 : 2;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list_buf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  count * sizeof(HANDLE), nullptr, nullptr)) {
      si.lpAttributeList = list;
      si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      si.StartupInfo.hStdInput = nul == INVALID_HANDLE_VALUE ? nullptr : nul;
      si.StartupInfo.hStdOutput = log;
      si.StartupInfo.hStdError = log;
      inherit = TRUE;
    }
  }

  HANDLE job = nullptr;
  if (options.die_with_parent) {
    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system ends the processes in the job when its last handle closes, which also happens
    // when this process crashes.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job &&
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  auto create = [&](DWORD extra, PROCESS_INFORMATION* pi) {
    // CreateProcessW may write into the command line, so it gets a mutable buffer. With
    // search_path the null program name makes the system take the program from the command line
    // and look for it along PATH.
    return CreateProcessW(options.search_path ? nullptr : Wide(exe), Wide(command), nullptr,
                          nullptr, inherit,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                              EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | extra,
                          env.data(), dir.empty() ? nullptr : Wide(dir), &si.StartupInfo, pi);
  };
  PROCESS_INFORMATION pi{};
  // The child starts suspended, so it can start no children of its own before it is in the job.
  BOOL ok = create(0, &pi);
  // Taken at once, since the calls below can overwrite the thread's last error.
  DWORD err = GetLastError();
  if (ok && job && !AssignProcessToJobObject(job, pi.hProcess)) {
    // Windows 7 nests no jobs: a parent inside one (a launcher's, a
    // terminal's) binds its children only when they break away from it.
    bool bound = false;
    if (ParentJobAllowsBreakaway()) {
      // The first child has run nothing yet, so it can be ended and replaced by one that starts
      // outside the parent's job.
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      ok = create(CREATE_BREAKAWAY_FROM_JOB, &pi);
      err = GetLastError();
      bound = ok && AssignProcessToJobObject(job, pi.hProcess);
    }
    if (!bound) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (log != INVALID_HANDLE_VALUE) SetHandleInformation(log, HANDLE_FLAG_INHERIT, 0);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    if (job) CloseHandle(job);
    return base::Error::New("не удалось запустить " + options.exe + ": " +
                            OsErrorText(static_cast<int>(err)));
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  *out = Process();
  out->id_ = pi.dwProcessId;
  out->handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
  out->job_ = reinterpret_cast<intptr_t>(job);
  out->bound_ = job != nullptr;
  return {};
}

// Call with mu_ held. The zero timeout only tests the handle, so this does not block; a child that
// still runs leaves everything unchanged. Once waited_ is set, id() gives 0 and Kill() does
// nothing.
void Process::ReapLocked() {
  if (waited_ || handle_ == -1) return;
  if (WaitForSingleObject(Handle(handle_), 0) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  // The code keeps its bits: 0xC0000005 is stored as a negative int, and Text() casts it back to
  // print 3221225477.
  status_ = GetExitCodeProcess(Handle(handle_), &code) ? ExitStatus{static_cast<int>(code), 0}
                                                       : ExitStatus{};
  waited_ = true;
}

bool Process::WaitFor(std::chrono::milliseconds timeout, ExitStatus* status) {
  if (handle_ != -1) {
    // The handle stays open until the destructor, so waiting needs no lock.
    auto ms = std::clamp<int64_t>(timeout.count(), 0, INFINITE - 1);
    // The clamp stops one short of INFINITE, which would wait for ever, and turns a negative
    // timeout into 0, a plain poll.
    if (WaitForSingleObject(Handle(handle_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  *status = status_;
  return true;
}

// Blocks without the mutex, so Kill and id() from other threads still get in. Several waiters may
// wake together; the first to lock records the status and the others read it. Without a child it
// returns the stored status at once.
ExitStatus Process::Wait() {
  if (handle_ != -1) WaitForSingleObject(Handle(handle_), INFINITE);
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  return status_;
}

// Only asks for the end; Wait tells when the child is gone. A child ended this way has exit code
// 1, so its text is "exit status 1".
void Process::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!waited_ && handle_ != -1) TerminateProcess(Handle(handle_), 1);
}

int64_t Process::id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waited_ ? 0 : id_;
}

}  // namespace win
