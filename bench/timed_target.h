// A dictation target for the benches: notes when each insert arrives.
#ifndef SLOGAR_BENCH_TIMED_TARGET_H_
#define SLOGAR_BENCH_TIMED_TARGET_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/target.h"

namespace bench {

using Clock = std::chrono::steady_clock;

class TimedTarget : public core::Target {
 public:
  void Insert(const std::string&) override {
    std::lock_guard lock(mu_);
    times_.push_back(Clock::now());
    cv_.notify_all();
  }
  std::string Name() override { return "field"; }
  bool ReplaceSession(const std::string&, const std::string&) override { return true; }
  std::string Selection() override { return ""; }

  // The time of insert number `n` (from 1), or nothing within `limit`.
  bool WaitInsert(size_t n, std::chrono::milliseconds limit, Clock::time_point* at) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return times_.size() >= n; })) return false;
    *at = times_[n - 1];
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;
};

}  // namespace bench

#endif  // SLOGAR_BENCH_TIMED_TARGET_H_
