// Speaker diarization: who speaks when in a recording at 16000 Hz.
//
// The result lists speaker turns in seconds, rounded to whole milliseconds,
// ordered by start and then end. `Turns` may overlap (several speakers at
// once); `ExclusiveTurns` is the same analysis with at most one speaker at
// any moment. Speakers are numbered 0 … NumSpeakers − 1 in the order the
// clustering found them, the same in both lists. Values, thread-compatible.
//
// The model package is five files in one folder; Load opens it once (ONNX
// Runtime must already be loaded) and the Diarizer is then shared.
//
//   std::shared_ptr<diarize::Diarizer> d;
//   if (auto err = diarize::Load(folder, threads, &d)) return err;
//   diarize::Result result;
//   if (auto err = d->Run(samples, {}, progress, &stop, &result)) return err;
//   for (const diarize::Turn& t : result.ExclusiveTurns)
//     Label(t.Start, t.End, t.Speaker);
#ifndef SLOGAR_DIARIZE_DIARIZE_H_
#define SLOGAR_DIARIZE_DIARIZE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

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

// Progress of a run: the stage's name ("сегментация", "отпечатки"), work
// done and total in that stage's units.
using Progress = std::function<void(const std::string& stage, int64_t done, int64_t total)>;

// How a run goes. `speakers` is how many people the caller says are talking;
// 0 (or less) lets the clustering decide. With N ≥ 1 no moment has more than
// N speakers, and when the clustering finds another number it is steered to
// N (fewer only when there is too little clean speech); a number the
// clustering agrees with changes nothing. `fast` takes the chunks 2 s apart
// instead of 1 s: about half the network work for slightly rougher turns.
struct Options {
  int speakers = 0;
  bool fast = false;
};

// A loaded diarization model. Run may be called from any one thread at a
// time; it reads `stop` between batches and then returns base::kErrCancelled.
// A failure returns its error and no partial result.
class Diarizer {
 public:
  virtual ~Diarizer() = default;
  virtual base::Error Run(const std::vector<float>& samples, const Options& options,
                          const Progress& progress, const std::atomic<int32_t>* stop,
                          Result* out) = 0;
};

// True when every file of the package is in `folder`; otherwise false and
// "нет файлов модели разметки: [a b]" naming the missing ones in package
// order.
bool Ready(const std::string& folder, std::string* message);

// Checks the folder (Ready), opens both networks with `threads` threads and
// reads the arrays. Every failure gives its Russian text and no model.
base::Error Load(const std::string& folder, int threads, std::shared_ptr<Diarizer>* out);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_DIARIZE_H_
