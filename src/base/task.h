// Background tasks and the plain task loop.
//
// TaskRunner starts background tasks on threads of their own and lets a caller
// (a test, or the quit path) wait until none is left. Loop is the interface of
// a thread that other threads Post() work to and set timers on; TaskLoop is its
// plain implementation, which the GLib backend of win/loop.h extends.
//
// Every task runs inside a guard that catches anything it throws and hands the
// text to the reporter, so no exception leaves a thread entry. A task's
// function, and whatever it holds, is released before its failure is
// reported, so the reporter sees the guards a task held given back.
//
// A task's thread is joined once it has ended (by the next Spawn or the
// destructor), never detached: MinGW's thread library recycles a detached
// thread's record while it ends, and a thread started meanwhile may then
// never run or run with another's argument.
//
// Both classes are thread-safe.
#ifndef SLOGAR_BASE_TASK_H_
#define SLOGAR_BASE_TASK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace base {

// Receives the text of an exception that escaped a task ("не хватило памяти"
// for std::bad_alloc, what() for other exceptions).
using Reporter = std::function<void(const std::string& what)>;

// Runs `fn`, catching everything; what escaped goes to `report` (or stderr when
// `report` is empty). Use it at every thread entry.
void RunGuarded(const std::function<void()>& fn, const Reporter& report);

// Starts `fn` on a thread that lasts as long as the process (one that waits
// for a signal, say), inside RunGuarded with no reporter. The thread is never
// detached (see TaskRunner) nor joined.
void StartLifelongThread(std::function<void()> fn);

class TaskRunner {
 public:
  explicit TaskRunner(Reporter report = nullptr);
  // Waits for the running tasks (without a limit): their threads use *this.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `fn` on a new thread; what it throws goes to the runner's reporter.
  void Spawn(std::function<void()> fn);
  // The same with a reporter of the task's own.
  void Spawn(std::function<void()> fn, Reporter report);
  // Waits until no task runs; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // How many tasks run now.
  int running();

 private:
  // Joins the threads of tasks that have ended; call without mu_.
  void JoinEnded();

  Reporter report_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;                 // guarded by mu_
  std::list<std::thread> threads_;  // running tasks' threads; guarded by mu_
  std::vector<std::thread> ended_;  // ended tasks' threads, to join; guarded by mu_
};

// The loop of a thread that others hand work to: the UI thread's loop, whichever
// backend runs it (this plain loop headless and in tests; the GLib main loop
// or the Windows message loop when windows are shown, see win/loop.h).
//
// Post, After, Cancel, Quit and WaitIdle are callable from any thread; Run
// from the one thread that runs the loop. Tasks and timers run on that thread,
// one at a time, inside RunGuarded.
class Loop {
 public:
  // Names a timer; 0 is never a timer.
  using TimerId = uint64_t;

  virtual ~Loop() = default;
  // Queues `fn` to run after everything queued before (FIFO across threads).
  // Posts made before Run() wait for it; posts made while a task runs join
  // the same pass. Once Quit() has been called the task is dropped and Post
  // answers false.
  virtual bool Post(std::function<void()> fn) = 0;
  // Runs `fn` once, on the loop's thread, when `delay` has passed on the
  // loop's Clock (queued behind the tasks posted before it fell due). Timers
  // due at the same time run in the order they were set. Answers 0 (and drops
  // `fn`) once Quit() has been called.
  virtual TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Stops a timer that has not run yet; true when it was stopped. Unknown or
  // already run ids answer false.
  virtual bool Cancel(TimerId id) = 0;
  // Runs tasks and timers on the calling thread until Quit(). Tasks queued
  // when Quit() is called still run; timers not yet run are dropped.
  virtual void Run() = 0;
  // Ends Run() after the tasks queued so far.
  virtual void Quit() = 0;
  // Waits until no task is queued or running and no timer is due on the
  // Clock (timers set for later do not count), or until the loop has ended;
  // false when `timeout` passed first. It also makes the loop look at its
  // Clock again, so a test that advanced a FakeClock then WaitIdle()s sees the
  // due timers run.
  virtual bool WaitIdle(std::chrono::milliseconds timeout) = 0;
};

// The plain loop: a condition variable, a FIFO queue and a timer map ordered
// by deadline. Backends that run inside another event loop derive from it and
// keep its queue and timers: they override Run() and Wake(), and call
// RunPass() whenever they are woken.
//
//   base::FakeClock clock;
//   base::TaskLoop loop(clock);
//   std::thread ui([&] { loop.Run(); });
//   loop.After(std::chrono::seconds(1), [] { ... });
//   clock.Advance(std::chrono::seconds(1));
//   loop.WaitIdle(std::chrono::seconds(10));   // the timer has run
class TaskLoop : public Loop {
 public:
  explicit TaskLoop(Reporter report = nullptr);
  explicit TaskLoop(Clock& clock, Reporter report = nullptr);
  ~TaskLoop() override;
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  bool Post(std::function<void()> fn) override;
  TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;
  void Run() override;
  void Quit() override;
  bool WaitIdle(std::chrono::milliseconds timeout) override;

 protected:
  // What a pass leaves behind.
  struct Pass {
    bool ended = false;  // Quit() was called and everything queued has run
    // Time to the earliest timer still waiting on the Clock, when there is one.
    std::optional<std::chrono::milliseconds> next_timer;
  };

  // Called, with no lock held, whenever something may have become runnable:
  // a post, a new or earlier timer, Quit(), WaitIdle(). The plain loop wakes
  // its condition variable; a backend schedules a RunPass() on its thread.
  virtual void Wake();
  // Runs, on the loop's thread, every queued task and every due timer,
  // including those posted while the pass runs; then says whether the loop
  // has ended and when the next timer falls due. A task that runs a nested
  // loop of the toolkit (a modal dialog, a clipboard wait) may see further
  // passes run inside it, as window messages do on Windows.
  Pass RunPass();
  // Marks the loop ended without running anything more (a backend's Run()
  // that returned for another reason). Later posts are dropped.
  void MarkEnded();

 private:
  struct Task {
    TimerId timer = 0;  // a due timer's id (its function waits in timers_)
    std::function<void()> fn;
  };
  struct Timer {
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> fn;
    bool queued = false;  // due, and waiting in queue_
  };
  using Deadline = std::pair<std::chrono::steady_clock::time_point, TimerId>;

  // Moves the timers due by now into the queue. Needs mu_.
  void QueueDueLocked();
  bool IdleLocked();

  Clock& clock_;
  Reporter report_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;           // guarded by mu_
  std::map<TimerId, Timer> timers_;  // guarded by mu_
  std::set<Deadline> waiting_;       // guarded by mu_: timers not yet due
  TimerId next_id_ = 1;              // guarded by mu_
  bool quitting_ = false;            // guarded by mu_
  bool ended_ = false;               // guarded by mu_
  // Tasks running now: more than one when a task runs a nested loop of the
  // toolkit (a modal dialog) that dispatches further passes.
  int running_ = 0;     // guarded by mu_
  bool woken_ = false;  // guarded by mu_: Wake() since the last pass
};

}  // namespace base

#endif  // SLOGAR_BASE_TASK_H_
