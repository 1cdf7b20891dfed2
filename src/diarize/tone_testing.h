// Test-only: audio for the stand-in diarization package in the build tree's
// fixtures/diarize/tone folder, whose segmenter hears tone A as one person
// and tone B as another.
//
//   std::vector<float> x = diarize::testing::Aba(12);  // A, B, A: 37 s
//   std::shared_ptr<diarize::Diarizer> d;
//   diarize::Load(diarize::testing::kTonePackage, 1, &d);
#ifndef SLOGAR_DIARIZE_TONE_TESTING_H_
#define SLOGAR_DIARIZE_TONE_TESTING_H_

#include <cmath>
#include <numbers>
#include <vector>

namespace diarize::testing {

// The stand-in package (five files).
inline constexpr char kTonePackage[] = SLOGAR_BINARY_DIR "/fixtures/diarize/tone";

inline constexpr double kToneA = 6 * 16000.0 / 270;
inline constexpr double kToneB = 36 * 16000.0 / 270;

struct Stretch {
  double from, to, hz;
};

// `seconds` of 16 kHz audio: amplitude-modulated tones over a faint click
// train (one click per 10 ms frame shift, so every frame without a tone looks
// the same). The clicks are above the quiet level: to the transcription's
// cutter the gaps between stretches are no pauses.
inline std::vector<float> ToneAudio(double seconds, const std::vector<Stretch>& stretches) {
  std::vector<float> x(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    double v = i % 160 == 0 ? 0.3 : 0.0;
    for (const Stretch& s : stretches) {
      if (t >= s.from && t < s.to) {
        const double am = 1 + 0.8 * std::sin(2 * std::numbers::pi * (s.hz == kToneA ? 3 : 5) * t);
        v += 0.3 * am * std::sin(2 * std::numbers::pi * s.hz * t);
      }
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

// Two people taking turns: A, B, then A again, each for `turn` seconds, with
// 0.5 s between the turns.
inline std::vector<float> Aba(double turn) {
  return ToneAudio(3 * turn + 1, {{0, turn, kToneA},
                                  {turn + 0.5, 2 * turn + 0.5, kToneB},
                                  {2 * turn + 1, 3 * turn + 1, kToneA}});
}

}  // namespace diarize::testing

#endif  // SLOGAR_DIARIZE_TONE_TESTING_H_
