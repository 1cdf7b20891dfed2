#include "host/entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/path.h"
#include "base/task.h"
#include "core/config_dir.h"
#include "host/cmd_brain.h"
#include "host/cmd_install.h"
#include "host/cmd_transcribe.h"
#include "host/entry_first_run.h"
#include "host/entry_program.h"
#include "host/entry_restart.h"
#include "host/entry_switches.h"
#include "host/supervise.h"
#include "update/update.h"
#include "win/exe_files.h"
#include "win/files.h"
#include "win/instance.h"
#include "win/messagebox.h"
#include "win/signals.h"
#include "win/system.h"

namespace host {
namespace {

void PrintError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void ShowFailure(const std::string& text) {
  win::MessageBox(text, "Слогарь", win::MessageIcon::kError);
}

// Whether to go on: true when `lock` now holds the folder's instance lock (or
// no lock can be had here). Another holder is asked to show itself unless
// `quiet`.
bool SingleInstance(const std::string& dir, bool quiet, win::InstanceLock* lock) {
  base::Error err = lock->Acquire(dir);
  if (!err.Is(win::kErrAlreadyRunning)) return true;
  if (!quiet) win::AskToShow(dir).IgnoreError();
  return false;
}

// The working process (or the single unsupervised one): the program itself,
// until a page, the window or a quit request (SIGINT, SIGTERM, SIGHUP) ends
// it. It ends without running destructors of objects that other threads may
// still use.
[[noreturn]] void RunWorking(const std::string& exe, const std::string& dir,
                             const std::vector<std::string>& args, const DepsHook& deps) {
  ExitOnCrash();
  win::CatchQuitSignals();
  // Show requests and quit signals reach the program only while it runs.
  static std::mutex mu;
  static std::function<void()> show, quit;
  static bool quit_asked = false;
  base::StartLifelongThread([] {
    win::WaitQuitSignal();
    std::lock_guard<std::mutex> lock(mu);
    quit_asked = true;
    if (quit) quit();
  });
  win::ShowServer server;
  server
      .Start(dir,
             [] {
               std::lock_guard<std::mutex> lock(mu);
               if (show) show();
             })
      .IgnoreError();  // without the socket a second start just ends
  ProgramHooks hooks;
  hooks.deps = deps;
  hooks.running = [](std::function<void()> show_fn, std::function<void()> quit_fn) {
    std::lock_guard<std::mutex> lock(mu);
    show = std::move(show_fn);
    quit = std::move(quit_fn);
    if (quit_asked && quit) quit();
  };
  // What an earlier update left beside the executable (a copy that still
  // runs stays until a later start).
  if (!exe.empty()) update::Cleanup(*win::NewExeFiles(), exe);
  const int code = RunProgram(exe, dir, hooks);
  server.Stop();  // bounded: the server thread wakes at once
  if (code == 0 && updated.load() != 0) RestartAfterUpdate(exe, dir, args);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int Main(int argc, char** argv, const DepsHook& deps) {
  if (argc > 1 && std::string(argv[1]) == "install") return InstallCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "transcribe")
    return TranscribeCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "brain") return BrainCommand(argc - 1, argv + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  Switches sw;
  base::Error err = ParseSwitches(args, &sw);
  if (sw.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (err) {
    PrintError(err.text() + "\n" + Usage());
    return 2;
  }
  if (sw.version) {
    std::fputs(VersionLine().c_str(), stdout);
    return 0;
  }

  const std::string exe = win::ExePath();
  const std::string dir = sw.dir.empty() ? core::DefaultDir() : sw.dir;
  const bool child = win::EnvSet("SLOGAR_CHILD");
  std::error_code ec;
  if (sw.dir.empty() && !child && !std::filesystem::is_directory(base::PathFromUtf8(dir), ec)) {
    FirstRunNotice(dir);
  }
  win::MakeDirs(dir, 0700).IgnoreError();  // later steps report their own errors

  win::InstanceLock lock;  // held for the rest of this process's life
  if (!child) {
    auto single = [&](bool quiet) { return SingleInstance(dir, quiet || sw.tray, &lock); };
    if (!AfterUpdateWait(single, base::SystemSleeper())) return 0;
  }
  if (Supervise(dir, {exe, args, ShowFailure, PrintError, &base::SystemClock()})) return 0;
  RunWorking(exe, dir, args, deps);
}

}  // namespace host
