#include "win/loop.h"

#include "base/loop_contract.h"

// The GLib backend against the loop contract. Built into the AddressSanitizer
// tree only: GLib is not instrumented for ThreadSanitizer, whose reports on
// its internal locking would be false.
namespace base {
namespace {

std::unique_ptr<Loop> NewGLibLoop(Clock& clock) { return win::NewWindowLoop(clock); }

INSTANTIATE_TEST_SUITE_P(GLib, LoopContract, ::testing::Values(&NewGLibLoop));

}  // namespace
}  // namespace base
