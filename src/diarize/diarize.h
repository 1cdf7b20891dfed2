// Speaker diarization: who speaks when in a recording at 16000 Hz.
//
// The result lists speaker turns in seconds, rounded to whole milliseconds,
// ordered by start and then end. `Turns` may overlap (several speakers at
// once); `ExclusiveTurns` is the same analysis with at most one speaker at
// any moment. Speakers are numbered 0 … NumSpeakers − 1 in the order the
// clustering found them, the same in both lists. Values, thread-compatible.
//
//   for (const diarize::Turn& t : result.ExclusiveTurns)
//     Label(t.Start, t.End, t.Speaker);
#ifndef SLOGAR_DIARIZE_DIARIZE_H_
#define SLOGAR_DIARIZE_DIARIZE_H_

#include <vector>

namespace diarize {

struct Turn {
  double Start = 0;  // seconds from the start of the recording
  double End = 0;    // seconds
  int Speaker = 0;   // 0-based

  bool operator==(const Turn&) const = default;
};

struct Result {
  std::vector<Turn> Turns;
  std::vector<Turn> ExclusiveTurns;
  int NumSpeakers = 0;  // distinct speakers of Turns before short turns merge
};

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_DIARIZE_H_
