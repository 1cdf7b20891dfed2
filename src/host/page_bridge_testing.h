// Test-only: a UI loop drained by hand, a page socket and a view backend that
// record what they are given.
#ifndef SLOGAR_HOST_PAGE_BRIDGE_TESTING_H_
#define SLOGAR_HOST_PAGE_BRIDGE_TESTING_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/page_bridge.h"

namespace host {

// A UI loop that the test drains by hand, so every step is visible.
class ManualLoop {
 public:
  PostFn post() {
    return [this](std::function<void()> fn) {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back(std::move(fn));
      posted_.notify_all();
      return true;
    };
  }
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
      posted_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !tasks_.empty(); });
    }
  }
  // Runs queued tasks, and those they queue, until none is left.
  void Drain() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> lock(mu_);
        now.swap(tasks_);
      }
      if (now.empty()) return;
      for (auto& fn : now) fn();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> tasks_;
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
