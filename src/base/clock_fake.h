// FakeClock: simulated time for tests, both Clock and Sleeper.
//
// Time stands still until Advance() moves it; a Sleep() blocks until the
// simulated deadline has passed, the cancel flag is set or Interrupt() is
// called. With auto-advance on, a Sleep() moves the time forward itself and
// returns at once, which suits single-threaded retry loops:
//
//   base::FakeClock clock;
//   clock.set_auto_advance(true);
//   Download(..., clock, clock);            // retries "wait" 5 s each
//   EXPECT_EQ(clock.sleeps().size(), 3u);
//
// Thread-safe.
#ifndef SLOGAR_BASE_CLOCK_FAKE_H_
#define SLOGAR_BASE_CLOCK_FAKE_H_

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace base {

class FakeClock : public Clock, public Sleeper {
 public:
  FakeClock();

  std::chrono::steady_clock::time_point Now() override;
  std::chrono::system_clock::time_point WallNow() override;
  bool Sleep(std::chrono::milliseconds d, const std::atomic<int32_t>* cancel = nullptr) override;
  void Interrupt() override;

  // Moves time forward and returns how many sleepers became due.
  int Advance(std::chrono::milliseconds d);
  void set_auto_advance(bool on);
  // Sets the calendar time that corresponds to the current monotonic time.
  void SetWallTime(std::chrono::system_clock::time_point t);
  // Every duration asked of Sleep(), in order.
  std::vector<std::chrono::milliseconds> sleeps();
  // How many Sleep() calls are blocked now.
  int waiting();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point now_;
  std::chrono::system_clock::time_point wall_;
  bool auto_advance_ = false;
  uint64_t generation_ = 0;
  int waiting_ = 0;
  std::vector<std::chrono::steady_clock::time_point> deadlines_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace base

#endif  // SLOGAR_BASE_CLOCK_FAKE_H_
