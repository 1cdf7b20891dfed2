// The working process's body: the application core, the brain and the window
// host, composed once, running until the user quits.
#ifndef SLOGAR_HOST_ENTRY_PROGRAM_H_
#define SLOGAR_HOST_ENTRY_PROGRAM_H_

#include <functional>
#include <string>

#include "core/app.h"

namespace host {

// Changes the App's pieces before the App is built: a test program puts its
// fakes in here. Null in the program users get.
using DepsHook = std::function<void(core::App::Deps* deps)>;

struct ProgramHooks {
  // Called once the window host runs, with two thread-safe functions: one
  // brings the main window forward, one quits. Called again with two nulls
  // when the loop has ended: from then on neither may be called.
  std::function<void(std::function<void()> show, std::function<void()> quit)> running;
  DepsHook deps;
};

// Runs over the data folder `dir` until a page, the window or `quit` ends
// it; `exe` is the executable as the entry found it at start (what an
// update replaces). Returns the exit code: 0, or 1 when the window host
// could not start (its error on standard error).
int RunProgram(const std::string& exe, const std::string& dir, const ProgramHooks& hooks);

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_PROGRAM_H_
