/*
 * Runs the executable as a child in a loop and turns each end into a restart, a deleted log or one
 * failure message. A restart needs both the update exit code and a marker file, so every round
 * clears the marker before it starts the child. The supervisor counts the bytes it writes to the
 * shared log, which later tells a silent failure from one the child explained itself.
 */
#include "host/supervise.h"

#include <filesystem>

#include "base/path.h"
#include "core/config_layout.h"
#include "host/entry_restart.h"
#include "host/entry_texts.h"
#include "host/entry_version.h"
#include "win/files.h"
#include "win/process.h"
#include "win/signals.h"
#include "win/system.h"

namespace host {
namespace {

constexpr int kAfterUpdateTries = 30;
constexpr std::chrono::milliseconds kAfterUpdatePause{500};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = base::PathFromUtf8(path);
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return base::PathToUtf8(ec ? p : abs);
}

// True only when a file was there and is now gone. A missing file and a failed removal both give
// false, so one call can test for the marker and use it up.
bool RemoveFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::remove(base::PathFromUtf8(path), ec);
}

}  // namespace

bool Supervise(const std::string& dataDir, const SuperviseOptions& options) {
  if (win::EnvSet("SLOGAR_CHILD") || win::EnvSet("SLOGAR_NOSUPERVISE") || options.exe.empty()) {
    return false;
  }
  win::MakeDirs(dataDir, 0700).IgnoreError();
  const core::DataLayout data(dataDir);
  const std::string log_path = Absolute(data.CrashLog());
  const std::string marker = Absolute(data.RestartMarker());
  win::LogFile log;
  if (win::LogFile::Create(log_path, 0600, &log)) return false;
  win::SupervisorSignals();

  // What the supervisor itself wrote: a log no bigger than this holds
  // nothing from the working process.
  int64_t own_bytes = 0;
  auto add_line = [&](const std::string& line) {
    if (log.Append(line).ok()) own_bytes += static_cast<int64_t>(line.size());
  };
  add_line(std::string("Слогарь ") + kVersion + " · " +
           base::LocalTimeText(options.clock->WallNow(), "%Y-%m-%d %H:%M:%S") + " · " +
           options.exe + "\n");

  std::string failure;
  for (;;) {
    RemoveFile(marker);  // a marker of an earlier run must not turn a crash into a restart
    win::Process child;
    if (auto err = win::Process::Start({options.exe, options.args, {{"SLOGAR_CHILD", "1"}}, &log},
                                       &child)) {
      failure = err.text();
      break;
    }
    win::PassTerminationTo(&child);
    win::ExitStatus status = child.Wait();
    // The child object ends with this round of the loop, so forwarding is cleared first; a later
    // SIGTERM must not reach a destroyed object.
    win::PassTerminationTo(nullptr);
    if (status.code == kUpdateExitCode && RemoveFile(marker)) {
      add_line("обновление поставлено · " +
               base::LocalTimeText(options.clock->WallNow(), "%H:%M:%S") + " — перезапуск\n");
      continue;
    }
    if (!status.ok()) failure = status.Text();
    break;
  }
  int64_t size = log.Size();
  // Closed before the deletion below, since Windows can refuse to delete an open file or keep it
  // until its handles close.
  log.Close();

  if (failure.empty()) {
    RemoveFile(log_path);
    return true;
  }
  // With a 100-byte header and one 80-byte restart line, own_bytes is 180: a size of 180 means a
  // silent child, 181 that it wrote something.
  if (size <= own_bytes) {
    options.print_error(failure + "\n");
    win::LogFile tail;
    if (win::LogFile::OpenAppend(log_path, &tail).ok()) {
      tail.Append("процесс завершился с ошибкой: " + failure + "\n").IgnoreError();
    }
  }
  options.show_error("Слогарь закрылся с ошибкой.\n\nПодробности записаны в файл:\n" + log_path +
                     "\n\nПришлите его разработчику. Запуск с прежним окном: " + kExeName +
                     " --classic");
  return true;
}

bool AfterUpdateWait(const std::function<bool(bool quiet)>& single_instance,
                     base::Sleeper& sleeper) {
  if (!win::EnvSet("SLOGAR_AFTER_UPDATE")) return single_instance(false);
  // Removed before the tries, so that a process inheriting this environment later does not take
  // its own start for one after an update.
  win::UnsetEnv("SLOGAR_AFTER_UPDATE");
  for (int i = 0; i < kAfterUpdateTries; ++i) {
    if (single_instance(true)) return true;
    sleeper.Sleep(kAfterUpdatePause);
  }
  return false;
}

}  // namespace host
