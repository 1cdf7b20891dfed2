// The end of a working process: restart after an installed update, and
// crash endings that can never pass for one.
//
// The supervisor starts the working process again only when it ended with
// kUpdateExitCode AND left the marker file core::DataLayout::kRestartMarker
// in the data folder, which only RestartAfterUpdate writes. An abort or an uncaught exception
// ends the process with win::kAbortExitCode after printing the reason on
// standard error (which the supervisor keeps in crash.log).
//
//   host::ExitOnCrash();                        // first thing in the working process
//   ...                                         // the window host runs
//   if (host::updated.load()) host::RestartAfterUpdate(exe, dir, args);
//
// `updated` may be set from any thread; the rest runs on the start thread.
#ifndef SLOGAR_HOST_ENTRY_RESTART_H_
#define SLOGAR_HOST_ENTRY_RESTART_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

inline constexpr int kUpdateExitCode = 3;

// Set (to 1) once an update has been installed in this run.
inline std::atomic<int32_t> updated{0};

// Supervised (SLOGAR_CHILD set): writes the marker into `dataDir` and ends
// the process with kUpdateExitCode. Otherwise starts `exe` again with `args`
// (those after the program name) and SLOGAR_AFTER_UPDATE=1 added to the
// environment, ignoring a start error, and ends the process with code 0.
// `exe` is the executable's path as found at start: once the update has
// swapped the files, the running image's own path names the old one.
[[noreturn]] void RestartAfterUpdate(const std::string& exe, const std::string& dataDir,
                                     const std::vector<std::string>& args);

// Installs the terminate and abort handlers described above.
void ExitOnCrash();

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_RESTART_H_
