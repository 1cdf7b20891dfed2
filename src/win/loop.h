// The loop of the thread that shows windows.
//
// NewWindowLoop gives a base::Loop (Post from any thread, After/Cancel on the
// given Clock, Run, Quit, WaitIdle; see base/task.h) that runs inside the
// system's own event loop, so windows, web views and dialogs of the toolkit
// keep working while tasks run on the same thread. Headless runs and tests
// may use the plain base::TaskLoop instead: both honour one contract
// (base/loop_contract.h).
//
//   auto loop = win::NewWindowLoop(base::SystemClock(), report);
//   worker: loop->Post([=] { view->Emit("state", state); });
//   ui thread: loop->Run();           // until loop->Quit()
//
// Linux: the GLib main loop on the default main context (the one GTK uses).
// A Post or a new timer attaches a GLib idle source (g_source_attach is
// thread-safe and wakes the context); its callback runs a pass of the plain
// loop's queue and timers and arms one g_timeout source for the next timer
// due on the Clock. Quit ends g_main_loop_run after the queued tasks.
// Windows: the thread's message loop, woken through a message-only window
// of class "SlogarTasks".
//
// Create, Run and destroy the loop on one thread; the other calls are
// thread-safe. Destroy it only after Run() has returned or was never called.
#ifndef SLOGAR_WIN_LOOP_H_
#define SLOGAR_WIN_LOOP_H_

#include <memory>

#include "base/clock.h"
#include "base/task.h"

namespace win {

std::unique_ptr<base::Loop> NewWindowLoop(base::Clock& clock, base::Reporter report = nullptr);

}  // namespace win

#endif  // SLOGAR_WIN_LOOP_H_
