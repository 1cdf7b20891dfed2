// Clock and Sleeper: time, injected.
//
// Code that waits, retries or debounces takes a Clock and a Sleeper instead of
// calling the system, so tests run it in simulated milliseconds with the
// FakeClock of clock_fake.h. Implementations are thread-safe.
//
//   void Retry(base::Sleeper& sleeper, const std::atomic<int32_t>& cancel) {
//     if (!sleeper.Sleep(std::chrono::seconds(5), &cancel)) return;  // woken
//     ...
//   }
#ifndef SLOGAR_BASE_CLOCK_H_
#define SLOGAR_BASE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for intervals and deadlines.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Calendar time, for names and log lines.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `d`. Returns true when the whole time passed; false when the
  // wait was cut short: `*cancel` (when given) became non-zero, or Interrupt()
  // was called during the wait. A non-zero `*cancel` on entry returns false at
  // once.
  virtual bool Sleep(std::chrono::milliseconds d, const std::atomic<int32_t>* cancel = nullptr) = 0;
  // Wakes every sleeper that is waiting now.
  virtual void Interrupt() = 0;
};

// The system's clocks and a real, interruptible sleeper. A cancellation flag
// is looked at every 20 ms while sleeping.
Clock& SystemClock();
Sleeper& SystemSleeper();

// `t` as local time in strftime's `format` ("%Y-%m-%d %H-%M"); at most 63
// bytes. Thread-safe.
std::string LocalTimeText(std::chrono::system_clock::time_point t, const char* format);

}  // namespace base

#endif  // SLOGAR_BASE_CLOCK_H_
