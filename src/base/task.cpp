/*
 * Runs functions on threads of their own or in turn on one loop thread, turning whatever they
 * throw into text for a reporter. TaskRunner keeps a thread's object in threads_ while its task
 * runs, then in ended_ until a later Spawn or the destructor joins it. TaskLoop keeps posted tasks
 * and due timers in queue_; Run() alternates between RunPass(), which empties the queue, and a
 * sleep on cv_. Each class guards its state with its own mu_, which is released while a task's
 * function runs.
 */
#include "base/task.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <thread>

namespace base {

namespace {

// Runs `fn`; the text of what it threw, or nothing.
std::optional<std::string> Catch(const std::function<void()>& fn) {
  // bad_alloc derives from std::exception, so its handler must come first to give its own text.
  // what() is copied into the result before the exception object goes away.
  try {
    fn();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return "не хватило памяти";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "неизвестное исключение";
  }
}

// A reporter that itself throws does not lose the message: control falls through to stderr.
void Report(const std::string& what, const Reporter& report) {
  if (report) {
    try {
      report(what);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "ошибка в фоновой задаче: %s\n", what.c_str());
}

}  // namespace

void RunGuarded(const std::function<void()>& fn, const Reporter& report) {
  if (std::optional<std::string> what = Catch(fn)) Report(*what, report);
}

void StartLifelongThread(std::function<void()> fn) {
  static std::mutex mu;
  // Never destroyed (a joinable thread's destructor would end the process),
  // so they stay reachable to the end.
  static auto* threads = new std::list<std::thread>;
  std::lock_guard<std::mutex> lock(mu);
  threads->emplace_back([fn = std::move(fn)] { RunGuarded(fn, nullptr); });
}

TaskRunner::TaskRunner(Reporter report) : report_(std::move(report)) {}

// A task's thread puts itself into ended_ before running_ drops to 0, so once the wait is over
// JoinEnded() finds every thread that is left.
TaskRunner::~TaskRunner() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  JoinEnded();
}

// Swapping the list out under mu_ gives each thread to one caller, so two concurrent Spawn() calls
// cannot join the same one.
void TaskRunner::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();  // each is past its last step
}

// The task gets its own copy of report_, which it can clear without touching the runner's.
void TaskRunner::Spawn(std::function<void()> fn) { Spawn(std::move(fn), report_); }

void TaskRunner::Spawn(std::function<void()> fn, Reporter report) {
  JoinEnded();
  // The thread's last step takes mu_, so it finds its own object in place.
  std::lock_guard<std::mutex> lock(mu_);
  // A list iterator stays valid while other threads are added or erased, so the task can use it
  // later to find its own entry.
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self, fn = std::move(fn), report = std::move(report)]() mutable {
      std::optional<std::string> what = Catch(fn);
      fn = nullptr;  // release what the task held before reporting and counting it done
      if (what) Report(*what, report);
      report = nullptr;
      std::lock_guard<std::mutex> lock(mu_);
      ended_.push_back(std::move(*self));
      threads_.erase(self);
      if (--running_ == 0) idle_.notify_all();
    });
  } catch (...) {
    threads_.erase(self);  // no thread: nothing runs, nothing to wait for
    throw;
  }
  // mu_ is still held from before the thread started, so even a task that finishes at once cannot
  // decrement running_ before this increment.
  ++running_;
}

bool TaskRunner::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

int TaskRunner::running() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

TaskLoop::TaskLoop(Reporter report) : TaskLoop(SystemClock(), std::move(report)) {}

TaskLoop::TaskLoop(Clock& clock, Reporter report) : clock_(clock), report_(std::move(report)) {}

TaskLoop::~TaskLoop() = default;

bool TaskLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_ || quitting_) return false;
    queue_.push_back({0, std::move(fn)});
  }
  // Wake() takes mu_ itself, so the lock above has to be released first.
  Wake();
  return true;
}

Loop::TimerId TaskLoop::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_ || quitting_) return 0;
    id = next_id_++;
    // A negative delay counts as zero, making the timer due at the next look at the clock.
    auto deadline = clock_.Now() + std::max(delay, std::chrono::milliseconds(0));
    timers_.emplace(id, Timer{deadline, std::move(fn)});
    // The pair sorts by deadline, then by id. Ids only grow, so timers with equal deadlines come
    // out in the order they were set.
    waiting_.emplace(deadline, id);
  }
  Wake();
  return id;
}

bool TaskLoop::Cancel(TimerId id) {
  std::function<void()> dropped;  // destroyed after the lock is released
  // Destroying the function may run code that calls back into the loop, which would then lock mu_
  // a second time.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // A queued timer has already left waiting_.
  if (!it->second.queued) waiting_.erase({it->second.deadline, id});
  dropped = std::move(it->second.fn);
  timers_.erase(it);  // a queued task of this id finds nothing and is skipped
  return true;
}

void TaskLoop::QueueDueLocked() {
  if (quitting_) return;
  auto now = clock_.Now();
  while (!waiting_.empty() && waiting_.begin()->first <= now) {
    TimerId id = waiting_.begin()->second;
    waiting_.erase(waiting_.begin());
    timers_[id].queued = true;
    // Only the id is queued; the function stays in timers_, so Cancel() can still stop the timer
    // until its turn comes.
    queue_.push_back({id, nullptr});
  }
}

bool TaskLoop::IdleLocked() {
  return queue_.empty() && running_ == 0 &&
         (quitting_ || waiting_.empty() || waiting_.begin()->first > clock_.Now());
}

TaskLoop::Pass TaskLoop::RunPass() {
  std::unique_lock<std::mutex> lock(mu_);
  // Cleared at the start, so a Wake() during the pass stays recorded and Run() makes another pass
  // instead of sleeping.
  woken_ = false;
  for (;;) {
    // Looking at the clock before each task puts a timer that fell due meanwhile behind the tasks
    // already queued.
    QueueDueLocked();
    if (queue_.empty()) break;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    if (task.timer != 0) {
      auto it = timers_.find(task.timer);
      if (it == timers_.end()) continue;  // cancelled after it fell due
      task.fn = std::move(it->second.fn);
      timers_.erase(it);
    }
    ++running_;
    // Unlocked so that the task can call Post(), After(), Cancel() or Quit() on this loop.
    lock.unlock();
    RunGuarded(task.fn, report_);
    task.fn = nullptr;  // release what the task held before counting it done
    lock.lock();
    --running_;
  }
  Pass pass;
  std::map<TimerId, Timer> dropped;  // destroyed after the lock is released
  if (quitting_) {
    ended_ = true;
    pass.ended = true;
    dropped.swap(timers_);
    waiting_.clear();
  } else if (!waiting_.empty()) {
    // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down to 0 would make Run()
    // spin until the deadline. The deadline may also have passed since the last look, hence the
    // floor of zero.
    auto left = waiting_.begin()->first - clock_.Now();
    pass.next_timer =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
  }
  cv_.notify_all();  // WaitIdle() looks again
  lock.unlock();
  return pass;
}

void TaskLoop::MarkEnded() {
  std::map<TimerId, Timer> timers;
  std::deque<Task> queue;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    timers.swap(timers_);
    queue.swap(queue_);
    waiting_.clear();
    cv_.notify_all();
  }
}

void TaskLoop::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

void TaskLoop::Run() {
  for (;;) {
    Pass pass = RunPass();
    if (pass.ended) return;
    std::unique_lock<std::mutex> lock(mu_);
    // Checked under mu_ before sleeping, so a wake-up that came between the pass and this lock is
    // not missed.
    auto ready = [this] { return !queue_.empty() || quitting_ || woken_; };
    if (pass.next_timer) {
      // This wait runs in real time whatever clock_ is; a timeout merely leads to another pass,
      // which asks clock_ again.
      cv_.wait_for(lock, *pass.next_timer, ready);
    } else {
      cv_.wait(lock, ready);
    }
  }
}

void TaskLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quitting_ = true;
  }
  Wake();
}

bool TaskLoop::WaitIdle(std::chrono::milliseconds timeout) {
  // After a fake clock moves, nothing else would wake a sleeping Run() to notice the timers now
  // due.
  Wake();
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return ended_ || IdleLocked(); });
}

}  // namespace base
