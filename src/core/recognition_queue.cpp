#include "core/recognition_queue.h"

#include <condition_variable>
#include <exception>
#include <utility>

namespace core {

RecognitionQueue::RecognitionQueue(base::TaskRunner* tasks, base::Reporter report)
    : tasks_(tasks), report_(std::move(report)) {}

void RecognitionQueue::Post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(work));
  if (running_) return;
  running_ = true;
  tasks_->Spawn([this] { Drain(); });
}

void RecognitionQueue::Call(const std::function<void()>& work) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  Post([&] {
    // The caller hears a failure as its own, and is released either way.
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

void RecognitionQueue::Drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        running_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // One failing item must not stop the line: report it and go on.
    base::RunGuarded(work, report_);
  }
}

}  // namespace core
