/*
 * Ends the process, either for a restart or after a crash. Each way out uses std::_Exit, which
 * runs no destructors or atexit handlers and need not flush stdio, so buffered output is flushed
 * by hand first.
 */
#include "host/entry_restart.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/config_layout.h"
#include "win/files.h"
#include "win/process.h"
#include "win/signals.h"
#include "win/system.h"

namespace host {
namespace {

[[noreturn]] void OnTerminate() {
  std::string reason = "аварийное завершение (std::terminate)";
  // Null when terminate was called with no exception being handled, such as for a joinable
  // std::thread destroyed; the general reason then stands. Rethrowing is how the text of a caught
  // one is reached.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reason = std::string("необработанное исключение: ") + ex.what();
    } catch (...) {
      reason = "необработанное исключение";
    }
  }
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(nullptr);
  std::_Exit(win::kAbortExitCode);
}

}  // namespace

void RestartAfterUpdate(const std::string& exe, const std::string& dataDir,
                        const std::vector<std::string>& args) {
  std::fflush(nullptr);
  if (win::EnvSet("SLOGAR_CHILD")) {
    const std::string marker = core::DataLayout(dataDir).RestartMarker();
    if (auto err = win::WriteFileAtomic(marker, "", 0644)) {
      // Without the marker the supervisor reports a failure instead of
      // restarting; say why.
      std::fprintf(stderr, "обновление поставлено, но перезапуск не отмечен: %s\n",
                   err.text().c_str());
      std::fflush(stderr);
    }
    std::_Exit(kUpdateExitCode);
  }
  win::Process next;
  win::Process::Start({exe, args, {{"SLOGAR_AFTER_UPDATE", "1"}}, nullptr}, &next).IgnoreError();
  std::_Exit(0);
}

void ExitOnCrash() {
  // A direct abort() does not pass through the terminate handler, so aborts need a handler of
  // their own.
  std::set_terminate(OnTerminate);
  win::ExitOnAbort();
}

}  // namespace host
