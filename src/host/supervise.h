// The supervisor: runs the working process, restarts it after an update and
// reports its failures; and the start-up wait after an unsupervised update.
//
// Supervise starts the executable again (SLOGAR_CHILD=1) with its standard
// streams in "crash.log" in the data folder, and waits. A clean end deletes
// the log; a failure keeps it, adds a failure line when the process itself
// wrote nothing, and shows one message box:
//
//   host::SuperviseOptions opt{win::ExePath(), args, ShowBox, PrintError,
//                              &base::SystemClock()};
//   if (host::Supervise(dir, opt)) return 0;     // the run is over
//   RunTheApplication();                          // this process is the working one
//
// Start thread only; everything else (message box, error printer) is
// injected so the supervisor can be tested over a small program.
#ifndef SLOGAR_HOST_SUPERVISE_H_
#define SLOGAR_HOST_SUPERVISE_H_

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace host {

struct SuperviseOptions {
  std::string exe;                // the executable to run; empty: not found
  std::vector<std::string> args;  // passed on unchanged (those after the program name)
  // Shows the failure message (text; the caption and icon are fixed).
  std::function<void(const std::string& text)> show_error;
  // Writes a line to standard error (the text ends with "\n").
  std::function<void(const std::string& text)> print_error;
  base::Clock* clock = nullptr;  // local time for the log lines
};

// True when the run was handled here (the working process has ended, whatever
// its end). False when this process must run the application itself:
// SLOGAR_CHILD or SLOGAR_NOSUPERVISE is set, the executable is unknown, or
// the crash log cannot be created. Ignores SIGINT and SIGHUP and passes
// SIGTERM on to the working process once it supervises.
bool Supervise(const std::string& dataDir, const SuperviseOptions& options);

// Whether to go on starting, given the single-instance test (its argument:
// quiet). After an unsupervised update (SLOGAR_AFTER_UPDATE set, and removed
// here) the test runs quietly up to 30 times, 500 ms apart, while the old
// instance ends; otherwise once, not quiet.
bool AfterUpdateWait(const std::function<bool(bool quiet)>& single_instance,
                     base::Sleeper& sleeper);

}  // namespace host

#endif  // SLOGAR_HOST_SUPERVISE_H_
