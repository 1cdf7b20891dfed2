// The program's entry: command line, first-run notice, single instance,
// supervision, and the working process.
#ifndef SLOGAR_HOST_ENTRY_H_
#define SLOGAR_HOST_ENTRY_H_

namespace host {

// Runs the program; the result is the process exit code.
int Main(int argc, char** argv);

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_H_
