// Audio capture: sound sources that hand 16 kHz mono float blocks to a
// handler.
//
// Three sources: the microphone (NewMic), the sound the computer plays
// (NewLoopback: the default playback device, followed when the user switches
// it) and a Mixer that joins several inputs into one stream paced by the clock.
// A source is made with its handler and does nothing until Start. The handler
// runs on the source's own thread; the span it gets is reused after the call,
// so copy what you keep. Start and Stop come from one controlling thread;
// Stop returns only when no handler call is running or will run. Every source
// can be started again after Stop.
//
//   auto in = win::NewMic(-1, [&](std::span<const float> block) { chunker.Push(block); });
//   if (base::Error err = in->Start()) return err;
//   ...
//   in->Stop();
//
// The system-sound source needs a stream resampler from the device's rate to
// 16 kHz; it lives above this package, so the caller hands in a factory
// (core fills it with the recogniser's resampler).
#ifndef SLOGAR_WIN_CAPTURE_H_
#define SLOGAR_WIN_CAPTURE_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace win {

namespace audio {
class Backend;  // the operating system's sound service (audio_backend.h)
}

// The sample rate every source delivers.
inline constexpr int kCaptureRate = 16000;

using AudioHandler = std::function<void(std::span<const float> block)>;

class AudioIn {
 public:
  virtual ~AudioIn() = default;
  // Opens the device and starts delivering blocks; on failure nothing is left
  // open and the error is the user's text.
  virtual base::Error Start() = 0;
  // Stops delivering and closes the device; safe to call twice or unstarted.
  virtual void Stop() = 0;
};

// Microphone failures, compared by identity.
inline const base::Error kErrMicNotFound = base::Error::New("микрофон не найден");
inline const base::Error kErrMicBusy = base::Error::New("микрофон занят другой программой");
inline const base::Error kErrMicFormat = base::Error::New("микрофон не даёт 16 кГц");
inline const base::Error kErrNoSoundServer = base::Error::New("звуковой сервер не запущен");
// System-sound failures.
inline const base::Error kErrLoopUnsupported =
    base::Error::New("звук системы: формат устройства не поддерживается");
inline const base::Error kErrLoopGone = base::Error::New("устройство воспроизведения пропало");

// A wave-in error code → the microphone's text ("микрофон не открылся (winmm
// 7)" for codes without a text of their own).
base::Error MmError(int code);

// Converts one stream to kCaptureRate, block by block (no output is lost or
// repeated across blocks). Thread-compatible: one per stream.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // The next output samples that are ready (possibly none).
  virtual std::vector<float> Push(std::span<const float> block) = 0;
};
// Makes a resampler from `from_rate` Hz to kCaptureRate; an error when it
// cannot take that rate.
using ResamplerFactory = std::function<base::Error(int from_rate, std::unique_ptr<Resampler>* out)>;

// What a source runs on. Null members mean the real thing: the system's sound
// service, base::SystemClock(), base::SystemSleeper(). Tests pass fakes.
struct CaptureParts {
  audio::Backend* backend = nullptr;
  base::Clock* clock = nullptr;
  base::Sleeper* sleeper = nullptr;
};

// Joins `inputs` streams into one: every 10 ms it emits the 320-sample frames
// that the clock owes (16000 a second, 40 ms behind), each the clipped sum of
// what the inputs queued; a silent input adds zeros, and an input beyond one
// second of backlog loses its oldest samples.
class Mixer : public AudioIn {
 public:
  // Queues samples for input `input` (0…inputs−1). Any thread, any time.
  virtual void Push(int input, std::span<const float> samples) = 0;
};
std::unique_ptr<Mixer> NewMixer(AudioHandler handler, int inputs, CaptureParts parts = {});

// The microphone with wave-in index `index` (the position in ListMicDevices);
// negative: the system's default input. A device that cannot be opened falls
// back to the default silently; only a failing default is an error.
std::unique_ptr<AudioIn> NewMic(int index, AudioHandler handler, CaptureParts parts = {});

// The sound the computer plays, mixed down to mono, paced by its own mixer.
// Start fails only when the first capture pass fails; afterwards vanished or
// switched devices are reopened silently until Stop.
std::unique_ptr<AudioIn> NewLoopback(AudioHandler handler, ResamplerFactory resampler,
                                     CaptureParts parts = {});

// The microphones' names, one per index; empty when there is no sound service.
// Waits at most about a second.
std::vector<std::string> ListMicDevices(audio::Backend* backend = nullptr);

}  // namespace win

#endif  // SLOGAR_WIN_CAPTURE_H_
