// Test-only: readable failure messages for speaker turns.
#ifndef SLOGAR_DIARIZE_TURN_TESTING_H_
#define SLOGAR_DIARIZE_TURN_TESTING_H_

#include <ostream>

#include "diarize/diarize.h"

namespace diarize {

inline void PrintTo(const Turn& t, std::ostream* os) {
  *os << "{" << t.Start << ", " << t.End << ", " << t.Speaker << "}";
}

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_TURN_TESTING_H_
