// The program's entry: command line, first-run notice, single instance,
// supervision, and the working process.
#ifndef SLOGAR_HOST_ENTRY_H_
#define SLOGAR_HOST_ENTRY_H_

#include "host/entry_program.h"

namespace host {

// Runs the program; the result is the process exit code. `deps` reaches the
// working process (see DepsHook); the program users get passes none.
int Main(int argc, char** argv, const DepsHook& deps = nullptr);

#ifdef _WIN32
// Main for wmain: the UTF-16 command line as UTF-8, standard output and
// error in binary mode (text mode would turn "\n" into "\r\n").
int MainWide(int argc, wchar_t** argv, const DepsHook& deps = nullptr);
#endif

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_H_
