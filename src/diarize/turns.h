// Speaker turns from clustered chunks: the frame-by-frame activity of every
// speaker over the whole recording, its time intervals, and the tidying of
// short turns. Pure functions, thread-safe.
//
//   diarize::Result r = diarize::buildTurns(segmentations, assignment, counts, 1);
#ifndef SLOGAR_DIARIZE_TURNS_H_
#define SLOGAR_DIARIZE_TURNS_H_

#include <vector>

#include "diarize/chunks.h"
#include "diarize/cluster.h"
#include "diarize/diarize.h"

namespace diarize {

// Binary activity of the recording's frames: `frames` rows of `speakers`.
struct FrameActivity {
  int64_t frames = 0;
  int speakers = 0;
  std::vector<float> values;  // row-major, 0 or 1
};

// Per output frame, the counts[t] speakers with the largest summed activity
// (ties to the lower speaker) are active.
FrameActivity reconstruct(const std::vector<Activity>& segmentations,
                          const std::vector<Assignment>& assignment, const std::vector<int>& counts,
                          double step);

// Turns of every speaker column, ordered by start then end (stable).
std::vector<Turn> intervals(const FrameActivity& activity);

// Gives turns shorter than `minimum` seconds to a neighbour, then joins
// turns of one speaker at most 0.0675 s apart. A short turn given to the
// turn before it never pulls that turn's end back, nor pushes the next turn's
// start forward.
std::vector<Turn> mergeShortTurns(std::vector<Turn> turns, double minimum);

// Both turn lists from the clustering of chunks `step` seconds apart: silent
// chunks get no speaker, speakers are renumbered by rank, short turns (0.3 s)
// merged.
Result buildTurns(const std::vector<Activity>& segmentations, std::vector<Assignment> assignment,
                  const std::vector<int>& counts, double step);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_TURNS_H_
