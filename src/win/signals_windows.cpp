#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstdlib>

#include "win/signals.h"

namespace win {
namespace {

HANDLE g_quit_event = nullptr;
volatile LONG g_quit_signal = 0;

void RaiseQuit(LONG signal) {
  InterlockedExchange(&g_quit_signal, signal);
  if (g_quit_event) SetEvent(g_quit_event);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RaiseQuit(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RaiseQuit(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK SessionProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the program never holds the session up
    case WM_ENDSESSION:
      if (wp != FALSE) {
        // Once this returns the system may end the process at any moment:
        // the quit runs while this thread waits, and the process's exit ends
        // the wait.
        RaiseQuit(SIGTERM);
        Sleep(INFINITE);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// A process started without a console (the working process is) gets no
// console events at log-off or shutdown: those reach top-level windows as
// WM_QUERYENDSESSION and WM_ENDSESSION, message-only windows get none. So
// one hidden top-level window, on a thread of its own, listens for them.
DWORD WINAPI SessionThread(void*) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = SessionProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SlogarSession";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 0;
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (hwnd == nullptr) return 0;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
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
  static bool listening = false;
  if (!listening) {
    listening = true;
    HANDLE thread = CreateThread(nullptr, 0, SessionThread, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
}

int WaitQuitSignal() {
  WaitForSingleObject(g_quit_event, INFINITE);
  return static_cast<int>(g_quit_signal);
}

void ExitOnAbort() {
  // msvcrt's abort() raises SIGABRT before it writes its message or reports
  // the fault, so the handler's exit leaves neither: the supervisor reports
  // the end. (_set_abort_behavior is not in msvcrt.dll.)
  std::signal(SIGABRT, OnAbort);
}

}  // namespace win
