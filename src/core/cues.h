// The dictation's sound cues: two short rising notes once the capture runs,
// two falling ones once it has stopped (or was cancelled).
//
// Each cue is two notes of kCueNoteSamples, with raised-cosine fades of
// kCueFadeSamples at both ends of each note, peaking at −12 dBFS; whole, it
// is shorter than the chunker's shortest speech, so a microphone that hears
// it never makes a phrase of it alone. The sounds are made once and shared.
//
//   if (cfg.sound_cues) sound->Play(core::StartCue());
//
// Thread-safe.
#ifndef SLOGAR_CORE_CUES_H_
#define SLOGAR_CORE_CUES_H_

#include <cstdint>

#include "win/sound.h"

namespace core {

inline constexpr int64_t kCueNoteSamples = win::kSoundRate * 55 / 1000;  // 55 ms
inline constexpr int64_t kCueFadeSamples = win::kSoundRate * 10 / 1000;  // 10 ms
inline constexpr double kCuePeak = 0.25118864315095801;                  // −12 dBFS
// The notes, low and high (a fifth apart).
inline constexpr double kCueLowHz = 880;
inline constexpr double kCueHighHz = 1320;

// Low then high.
win::Pcm StartCue();
// High then low.
win::Pcm StopCue();

}  // namespace core

#endif  // SLOGAR_CORE_CUES_H_
