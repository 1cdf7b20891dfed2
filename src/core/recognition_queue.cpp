#include "core/recognition_queue.h"

#include <condition_variable>
#include <utility>

namespace core {

RecognitionQueue::RecognitionQueue(base::TaskRunner* tasks) : tasks_(tasks) {}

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
  Post([&] {
    // Signals even when `work` throws (the worker's guard reports it).
    struct Done {
      std::mutex& mu;
      std::condition_variable& cv;
      bool& done;
      ~Done() {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
      }
    } signal{mu, cv, done};
    work();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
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
    base::RunGuarded(work, nullptr);
  }
}

}  // namespace core
