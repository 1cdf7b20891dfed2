/*
 * Builds each cue by appending two faded sine notes to one buffer, then shares it read-only. The
 * buffer is made on the first call and later calls return the same one; function-local statics
 * keep simultaneous first calls from building it twice.
 */
#include "core/cues.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace core {
namespace {

// One note: a sine from phase 0, faded in and out to exact zeros.
void AddNote(double hz, std::vector<float>* out) {
  for (int64_t n = 0; n < kCueNoteSamples; ++n) {
    // Distance to the nearer end, 0 at the first and last sample, so one formula serves both
    // fades.
    const int64_t edge = std::min(n, kCueNoteSamples - 1 - n);
    double gain = 1;
    if (edge < kCueFadeSamples) {
      gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) /
                                  static_cast<double>(kCueFadeSamples));
    }
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / win::kSoundRate;
    out->push_back(static_cast<float>(kCuePeak * gain * std::sin(phase)));
  }
}

win::Pcm Cue(double first, double second) {
  std::vector<float> pcm;
  pcm.reserve(static_cast<size_t>(2 * kCueNoteSamples));
  AddNote(first, &pcm);
  AddNote(second, &pcm);
  return std::make_shared<const std::vector<float>>(std::move(pcm));
}

}  // namespace

win::Pcm StartCue() {
  static const win::Pcm cue = Cue(kCueLowHz, kCueHighHz);
  return cue;
}

win::Pcm StopCue() {
  static const win::Pcm cue = Cue(kCueHighHz, kCueLowHz);
  return cue;
}

}  // namespace core
