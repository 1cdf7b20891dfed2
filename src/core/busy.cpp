/*
 * Moves one atomic between zero and a job number, so the taker whose swap succeeds holds it and
 * the rest get an empty guard.
 */
#include "core/busy.h"

namespace core {

BusyGuard::BusyGuard(BusyFlags* flags, Job job) : flags_(nullptr) {
  int32_t free = 0;
  if (flags->busy.compare_exchange_strong(free, static_cast<int32_t>(job))) {
    flags_ = flags;
    // Cleared only after the swap succeeds, so a refused taker cannot wipe the running job's stop
    // request.
    flags_->brain_stop.store(0);
  }
}

BusyGuard::~BusyGuard() { Release(); }

BusyGuard::BusyGuard(BusyGuard&& other) noexcept : flags_(other.flags_) { other.flags_ = nullptr; }

void BusyGuard::Release() {
  if (flags_ != nullptr) flags_->busy.store(0);
  flags_ = nullptr;
}

std::shared_ptr<BusyGuard> TakeShared(BusyFlags* flags, Job job) {
  auto guard = std::make_shared<BusyGuard>(flags, job);
  if (!*guard) return nullptr;
  return guard;
}

}  // namespace core
