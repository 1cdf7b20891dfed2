// Background tasks and the plain task loop.
//
// TaskRunner starts background tasks on threads of their own and lets a caller
// (a test, or the quit path) wait until none is left. TaskLoop is a plain FIFO
// loop for one thread: other threads Post() work to it. The window host's
// loop (win/) extends it with timers and a GLib backend.
//
// Every task runs inside a guard that catches anything it throws and hands the
// text to the reporter, so no exception leaves a thread entry.
//
// Both classes are thread-safe.
#ifndef SLOGAR_BASE_TASK_H_
#define SLOGAR_BASE_TASK_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace base {

// Receives the text of an exception that escaped a task.
using Reporter = std::function<void(const std::string& what)>;

// Runs `fn`, catching everything; what escaped goes to `report` (or stderr when
// `report` is empty). Use it at every thread entry.
void RunGuarded(const std::function<void()>& fn, const Reporter& report);

class TaskRunner {
 public:
  explicit TaskRunner(Reporter report = nullptr);
  // Waits for the running tasks (without a limit): their threads use *this.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `fn` on a new thread.
  void Spawn(std::function<void()> fn);
  // Waits until no task runs; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // How many tasks run now.
  int running();

 private:
  Reporter report_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mu_
};

class TaskLoop {
 public:
  explicit TaskLoop(Reporter report = nullptr);
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Queues `fn` to run on the loop's thread, after everything queued before.
  // Posts made before Run() wait for it; posts made while a task runs join
  // the same pass. After Quit() has ended the loop the task is dropped and
  // Post answers false.
  bool Post(std::function<void()> fn);
  // Runs queued tasks on the calling thread until Quit(). Tasks already
  // queued when Quit() is called still run; nothing runs after that.
  void Run();
  // Ends Run() after the tasks queued so far. Callable from any thread.
  void Quit();
  // Waits until the queue is empty and no task runs; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  Reporter report_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool quitting_ = false;                    // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
  bool busy_ = false;                        // guarded by mu_
};

}  // namespace base

#endif  // SLOGAR_BASE_TASK_H_
