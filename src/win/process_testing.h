// Test helpers for the process starter: this test program started again as
// the child, running its disabled *.DISABLED_ChildBody test (each test
// program has one), which does what SLOGAR_PROCESS_CHILD says.
#ifndef SLOGAR_WIN_PROCESS_TESTING_H_
#define SLOGAR_WIN_PROCESS_TESTING_H_

#include <string>

#include "win/process.h"
#include "win/system.h"

namespace win {

// "folder": prints "folder=<working folder>"; "sleep": waits to be killed;
// "descriptors" (Linux): prints "fds=<open descriptors>"; "parent" (Linux):
// starts a "sleep" child bound to itself, prints "child=<its id>" and sleeps.
inline ProcessOptions ChildOptions(const std::string& mode, const LogFile* log) {
  ProcessOptions o;
  o.exe = ExePath();
  o.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=*.DISABLED_ChildBody"};
  o.env = {{"SLOGAR_PROCESS_CHILD", mode}};
  o.output = log;
  return o;
}

}  // namespace win

#endif  // SLOGAR_WIN_PROCESS_TESTING_H_
