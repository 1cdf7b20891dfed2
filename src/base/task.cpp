#include "base/task.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace base {

void RunGuarded(const std::function<void()>& fn, const Reporter& report) {
  std::string what;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "неизвестное исключение";
  }
  if (report) {
    try {
      report(what);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "ошибка в фоновой задаче: %s\n", what.c_str());
}

TaskRunner::TaskRunner(Reporter report) : report_(std::move(report)) {}

TaskRunner::~TaskRunner() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void TaskRunner::Spawn(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  std::thread([this, fn = std::move(fn)]() mutable {
    RunGuarded(fn, report_);
    fn = nullptr;  // release what the task held before counting it done
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

bool TaskRunner::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

int TaskRunner::running() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

TaskLoop::TaskLoop(Reporter report) : report_(std::move(report)) {}

bool TaskLoop::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_ || quitting_) return false;
  queue_.push_back(std::move(fn));
  cv_.notify_all();
  return true;
}

void TaskLoop::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !queue_.empty() || quitting_; });
    if (queue_.empty()) break;  // quitting with nothing left
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    RunGuarded(fn, report_);
    fn = nullptr;
    lock.lock();
    busy_ = false;
    if (queue_.empty()) cv_.notify_all();
  }
  ended_ = true;
  cv_.notify_all();
}

void TaskLoop::Quit() {
  std::lock_guard<std::mutex> lock(mu_);
  quitting_ = true;
  cv_.notify_all();
}

bool TaskLoop::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return (queue_.empty() && !busy_) || ended_; });
}

}  // namespace base
