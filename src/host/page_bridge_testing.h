// Test-only: a UI loop drained by hand, a page socket and a view backend that
// record what they are given.
#ifndef SLOGAR_HOST_PAGE_BRIDGE_TESTING_H_
#define SLOGAR_HOST_PAGE_BRIDGE_TESTING_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "host/page_bridge.h"

namespace host {

// A UI loop that the test drains by hand, so every step is visible: the
// plain loop's queue and timers (on `clock`), run only by Drain().
class ManualLoop : public base::TaskLoop {
 public:
  ManualLoop() = default;
  explicit ManualLoop(base::Clock& clock) : base::TaskLoop(clock) {}

  PostFn post() {
    return [this](std::function<void()> fn) { return Post(std::move(fn)); };
  }
  TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.fetch_add(1);
    TimerId id = base::TaskLoop::After(delay, [this, fn = std::move(fn)] {
      timers_.fetch_sub(1);
      fn();
    });
    if (id == 0) timers_.fetch_sub(1);
    return id;
  }
  bool Cancel(TimerId id) override {
    if (!base::TaskLoop::Cancel(id)) return false;
    timers_.fetch_sub(1);
    return true;
  }
  // Timers set and neither run nor cancelled yet.
  int timers() const { return timers_.load(); }

  // Drains until `done` holds after a drain, waking for tasks posted from
  // other threads and looking again every few milliseconds (`done` may
  // watch more than posts); false when a minute passed first (a hang guard).
  bool DrainUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::unique_lock<std::mutex> lock(mu_);
      woken_.wait_for(lock, std::chrono::milliseconds(5), [this] { return wake_; });
      wake_ = false;
    }
  }
  // Runs queued tasks and due timers, and those they queue, until none is left.
  void Drain() { RunPass(); }

 private:
  void Wake() override {
    std::lock_guard<std::mutex> lock(mu_);
    wake_ = true;
    woken_.notify_all();
  }

  std::atomic<int> timers_{0};
  std::mutex mu_;
  std::condition_variable woken_;
  bool wake_ = false;  // guarded by mu_
};

class FakeSocket : public PageSocket {
 public:
  void Send(std::string script) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(std::move(script));
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
  bool closed_ = false;
};

class RecordingBackend : public ViewBackend {
 public:
  explicit RecordingBackend(std::vector<std::string>* urls) : urls_(urls) {}
  void Navigate(const std::string& url) override { urls_->push_back(url); }

 private:
  std::vector<std::string>* urls_;
};

}  // namespace host

#endif  // SLOGAR_HOST_PAGE_BRIDGE_TESTING_H_
