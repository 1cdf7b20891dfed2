// Short sounds (the dictation's cues) played on a worker of their own, so a
// slow or missing sound service never holds up the caller: the UI thread or
// a capture's stop.
//
// A sound is kSoundRate mono float PCM in −1…1, shared: the worker and the
// platform's player keep it alive while it plays. Sounds queue in order; a
// few at most wait (the oldest beyond that are dropped: a late cue means
// nothing). The first playback error is logged once per Sound; later ones
// are silent.
//
//   std::unique_ptr<win::Sound> sound = win::NewSound(log);
//   sound->Play(core::StartCue());  // returns at once
//
// Linux: a playback stream on the PulseAudio connection (audio_pulse_linux.cpp).
// Windows: PlaySoundW on a WAV image in memory, played asynchronously.
// Thread-safe.
#ifndef SLOGAR_WIN_SOUND_H_
#define SLOGAR_WIN_SOUND_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace win {

// The rate of every sound played here.
inline constexpr int kSoundRate = 16000;

using Pcm = std::shared_ptr<const std::vector<float>>;

// The platform's playback, called on the Sound's worker only. Play may
// return before the sound has ended (Windows plays asynchronously); it keeps
// `pcm` alive for as long as it needs it.
class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual base::Error Play(const Pcm& pcm) = 0;
};

// The system's default output device.
std::unique_ptr<Speaker> NewSystemSpeaker();

class Sound {
 public:
  virtual ~Sound() = default;
  // Queues `pcm` for the worker and returns at once. Null or empty: nothing.
  virtual void Play(Pcm pcm) = 0;
};

// Plays through `speaker` (null: NewSystemSpeaker, made on the worker);
// `log` gets the first error as "звуковой сигнал: <error>". The destructor
// waits for the sound playing now, drops the queued ones.
std::unique_ptr<Sound> NewSound(std::function<void(const std::string&)> log,
                                std::unique_ptr<Speaker> speaker = nullptr);

// `pcm` as a 16-bit PCM mono WAV file at `rate` Hz, header included (samples
// clipped to −1…1 and rounded).
std::string WavImage(std::span<const float> pcm, int rate);

}  // namespace win

#endif  // SLOGAR_WIN_SOUND_H_
