#include "win/loop.h"

#include "base/loop_contract.h"

// The window loop (GLib on Linux, window messages on Windows) against the
// loop contract. Built into the AddressSanitizer tree only: GLib is not
// instrumented for ThreadSanitizer, whose reports on its internal locking
// would be false.
namespace base {
namespace {

std::unique_ptr<Loop> NewSystemLoop(Clock& clock) { return win::NewWindowLoop(clock); }

INSTANTIATE_TEST_SUITE_P(WindowLoop, LoopContract, ::testing::Values(&NewSystemLoop));

}  // namespace
}  // namespace base
