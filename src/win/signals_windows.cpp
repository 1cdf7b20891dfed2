#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstdlib>

#include "win/signals.h"

namespace win {
namespace {

HANDLE g_quit_event = nullptr;
volatile LONG g_quit_signal = 0;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&g_quit_signal, SIGINT);
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&g_quit_signal, SIGTERM);
      break;
    default:
      return FALSE;
  }
  if (g_quit_event) SetEvent(g_quit_event);
  return TRUE;
}

void OnAbort(int) {
  static const char kText[] = "аварийная остановка (abort)\n";
  _write(2, kText, static_cast<unsigned>(sizeof kText - 1));
  _exit(kAbortExitCode);
}

}  // namespace

// Console control events reach every process attached to the console; the
// working process acts on them, the supervisor waits for it.
void SupervisorSignals() { SetConsoleCtrlHandler(nullptr, TRUE); }

// Windows has no termination request to pass on: the working process gets the
// console's events itself.
void PassTerminationTo(const Process*) {}

void CatchQuitSignals() {
  if (!g_quit_event) g_quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int WaitQuitSignal() {
  WaitForSingleObject(g_quit_event, INFINITE);
  return static_cast<int>(g_quit_signal);
}

void ExitOnAbort() {
  // No "abort() has been called" dialog and no error report: the supervisor
  // reports the end.
  _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  std::signal(SIGABRT, OnAbort);
}

}  // namespace win
