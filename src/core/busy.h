// The one "busy" flag that keeps long jobs apart: model installation,
// transcription, import and brain requests never run at once; beside it the
// recording flag and count that the App sets and the brain reads. The host
// makes one BusyFlags and hands it to both.
//
// A BusyGuard takes the flag with compare-and-swap, holding the kind of job
// that runs, and gives it back when it is destroyed. A guard may move to the
// task that does the work. Taking it clears the brain's stop request, so a
// cancel meant for an earlier request never stops the new one.
//
//   core::BusyGuard guard(&flags, core::Job::kTranscribe);
//   if (!guard) return;  // another job runs
//   tasks->Spawn([g = std::move(guard)] { ... });
//
// Thread-safe.
#ifndef SLOGAR_CORE_BUSY_H_
#define SLOGAR_CORE_BUSY_H_

#include <atomic>
#include <cstdint>
#include <memory>

namespace core {

enum class Job : int32_t { kNone = 0, kInstall, kTranscribe, kImport, kBrain };

struct BusyFlags {
  std::atomic<int32_t> busy{0};        // the running Job, 0 when none
  std::atomic<int32_t> brain_stop{0};  // the user asked the brain to stop
  std::atomic<int32_t> recording{0};   // a dictation session captures
  std::atomic<int64_t> recordings{0};  // sessions started; each new one ends the brain's undo
  Job running() const { return static_cast<Job>(busy.load()); }
};

class BusyGuard {
 public:
  BusyGuard(BusyFlags* flags, Job job);
  ~BusyGuard();
  BusyGuard(BusyGuard&& other) noexcept;
  BusyGuard& operator=(BusyGuard&&) = delete;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

  // True when this guard holds the flag.
  explicit operator bool() const { return flags_ != nullptr; }
  // Gives the flag back now (the destructor then does nothing).
  void Release();

 private:
  BusyFlags* flags_;  // null when not held
};

// A guard shared so that a copyable task can own it; null when another job
// holds the flag.
std::shared_ptr<BusyGuard> TakeShared(BusyFlags* flags, Job job);

}  // namespace core

#endif  // SLOGAR_CORE_BUSY_H_
