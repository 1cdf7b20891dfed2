/*
 * Keeps simulated monotonic and calendar time under one mutex and moves them together when time
 * advances. A blocked Sleep registers its deadline and waits on real time in short turns until the
 * simulated time reaches it, or until it is cancelled or interrupted.
 */
#include "base/clock_fake.h"

#include <algorithm>

namespace base {

FakeClock::FakeClock()
    : now_(std::chrono::steady_clock::time_point() + std::chrono::hours(1)),
      wall_(std::chrono::system_clock::from_time_t(1741356309)) {}  // 2025-03-07 14:05:09 UTC

std::chrono::steady_clock::time_point FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::WallNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return wall_;
}

bool FakeClock::Sleep(std::chrono::milliseconds d, const std::atomic<int32_t>* cancel) {
  std::unique_lock<std::mutex> lock(mu_);
  // Recorded before the cancel check, so a sleep refused at once is listed too.
  sleeps_.push_back(d);
  if (cancel && cancel->load() != 0) return false;
  if (auto_advance_) {
    now_ += d;
    wall_ += d;
    return true;
  }
  auto deadline = now_ + d;
  uint64_t generation = generation_;
  ++waiting_;
  deadlines_.push_back(deadline);
  bool whole = false;
  for (;;) {
    // Tested before the interrupt and the flag, so a sleep that is due counts as whole even if it
    // was also interrupted.
    if (now_ >= deadline) {
      whole = true;
      break;
    }
    if (generation != generation_ || (cancel && cancel->load() != 0)) break;
    // The cancellation flag cannot notify us: look at it now and then.
    cv_.wait_for(lock, std::chrono::milliseconds(cancel ? 1 : 50));
  }
  --waiting_;
  // Sleepers may share a deadline; erasing one equal entry leaves the others theirs.
  deadlines_.erase(std::find(deadlines_.begin(), deadlines_.end(), deadline));
  return whole;
}

void FakeClock::Interrupt() {
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
  cv_.notify_all();
}

int FakeClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  auto before = now_;
  now_ += d;
  wall_ += d;
  int due = 0;
  for (auto t : deadlines_) {
    // The lower bound skips sleepers already due that haven't woken yet. With deadlines at 100 and
    // 300 ms, Advance(100) and then Advance(200) return 1 each.
    if (t > before && t <= now_) ++due;
  }
  cv_.notify_all();
  return due;
}

void FakeClock::set_auto_advance(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  auto_advance_ = on;
}

void FakeClock::SetWallTime(std::chrono::system_clock::time_point t) {
  std::lock_guard<std::mutex> lock(mu_);
  wall_ = t;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

int FakeClock::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  // Raised under the lock that Sleep gives up only by waiting, so a test that sees 1 here can call
  // Advance without missing the sleeper.
  return waiting_;
}

}  // namespace base
