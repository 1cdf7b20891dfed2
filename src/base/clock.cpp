/*
 * Supplies real time from the standard clocks and a sleep that ends at its deadline, on a cancel
 * flag found by polling, or when an interrupt raises a counter under the shared mutex.
 */
#include "base/clock.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace base {
namespace {

class RealClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
};

class RealSleeper : public Sleeper {
 public:
  bool Sleep(std::chrono::milliseconds d, const std::atomic<int32_t>* cancel) override {
    constexpr auto kPoll = std::chrono::milliseconds(20);
    auto deadline = std::chrono::steady_clock::now() + d;
    std::unique_lock<std::mutex> lock(mu_);
    // The count at entry is the baseline, so an earlier interrupt does not end this sleep. The
    // lock is released only while waiting, so a later one is not missed.
    uint64_t generation = generation_;
    for (;;) {
      if (cancel && cancel->load() != 0) return false;
      if (generation != generation_) return false;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      auto wait = deadline - now;
      // Setting the flag notifies nobody, hence the short waits; without a flag one wait may cover
      // the whole remainder.
      if (cancel) wait = std::min<std::chrono::steady_clock::duration>(wait, kPoll);
      cv_.wait_for(lock, wait);
    }
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;  // guarded by mu_
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Sleeper& SystemSleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

std::string LocalTimeText(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  char buf[64];
  // A result that does not fit with its terminator gives 0, hence an empty string.
  const size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace base
