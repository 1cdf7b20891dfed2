// Facts about this process and its machine.
//
// The environment is changed only on the start thread, before other threads
// exist (SetEnv/UnsetEnv are not thread-safe); everything else is
// thread-safe. Texts are UTF-8.
#ifndef SLOGAR_WIN_SYSTEM_H_
#define SLOGAR_WIN_SYSTEM_H_

#include <optional>
#include <string>

namespace win {

// The full path of the running executable; empty when it cannot be found.
std::string ExePath();

// Free space for this user on the disk that holds `path`, in GB (10^9 bytes).
// A path that does not exist yet is measured at its nearest existing parent;
// 0 when nothing can be measured. Linux: statvfs (f_bavail × f_frsize);
// Windows: GetDiskFreeSpaceExW (the bytes free to the caller), cutting the
// path back at its last separator until a query succeeds.
double FreeSpaceGB(const std::string& path);

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
// True when the variable is set to a non-empty value.
bool EnvSet(const char* name);
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The processors this process may use, at least 1: the CPUs the calling
// thread may run on (sched_getaffinity) and no more than its control groups'
// CPU quota allows, rounded up.
int ProcessorCount();

// Writes `line` and a line break to the terminal of the user who started the
// program (standard error may go to a log file); false when there is none.
// Windows: the console the program was started from, if any.
bool PrintToTerminal(const std::string& line);

}  // namespace win

#endif  // SLOGAR_WIN_SYSTEM_H_
