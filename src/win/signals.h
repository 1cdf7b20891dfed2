// Signals of the two program processes: quit requests and aborts.
//
// The supervisor leaves Ctrl+C and hang-up to the working process (a terminal
// sends them to the whole process group) and passes a termination request on
// to the working process, so both quit together and the supervisor still
// sees how the working process ended:
//
//   win::SupervisorSignals();                  // once, on the start thread
//   win::PassTerminationTo(&child);            // while `child` runs
//   win::ExitStatus st = child.Wait();
//   win::PassTerminationTo(nullptr);
//
// The working process turns SIGINT, SIGTERM and SIGHUP into a quit request:
// CatchQuitSignals() once, then WaitQuitSignal() on the thread that acts on
// it. The handlers only wake that thread, so any thread may take the signal,
// including those that libraries start before main. An abort (SIGABRT) prints
// its reason and ends the process with kAbortExitCode, which the supervisor
// never takes for an update.
//
// Linux: sigaction handlers; the quit handlers write the signal's number to
// a self-pipe that WaitQuitSignal reads.
// Windows: SetConsoleCtrlHandler for the quit requests (a process without a
// console, such as the working process, gets the log-off and shutdown
// requests through a hidden top-level window instead),
// _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT) plus a SIGABRT
// handler for aborts.
//
// Call everything but WaitQuitSignal and PassTerminationTo on the start
// thread only.
#ifndef SLOGAR_WIN_SIGNALS_H_
#define SLOGAR_WIN_SIGNALS_H_

#include "win/process.h"

namespace win {

// The exit code of a process that aborted or died of an uncaught exception.
inline constexpr int kAbortExitCode = 70;

// Supervisor: ignores SIGINT and SIGHUP; a SIGTERM goes to the child set by
// PassTerminationTo (or, when none runs, to the next one set).
void SupervisorSignals();
// The child that a termination request is passed to; nullptr: none now.
void PassTerminationTo(const Process* child);

// Working process: SIGINT, SIGTERM and SIGHUP stop ending the process and
// become quit requests for WaitQuitSignal. Should that be impossible (no pipe
// can be had), they keep ending it.
void CatchQuitSignals();
// Waits until one of the quit signals arrives; returns its number.
int WaitQuitSignal();

// An abort writes "аварийная остановка (abort)" to standard error and ends the
// process with kAbortExitCode.
void ExitOnAbort();

}  // namespace win

#endif  // SLOGAR_WIN_SIGNALS_H_
