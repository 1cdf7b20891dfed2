// The dictation session's sound source: the microphone, the sound the
// computer plays, or both mixed, built from the settings.
//
// NewCapture makes the source that `source` names; NewSessionCapture also
// finds the microphone by its name, as a session's settings give it. The
// system sound is resampled by the recogniser's stream resampler. The
// sources' thread rules are those of win::AudioIn.
//
//   auto in = core::NewSessionCapture(source, cfg.mic_device, [&](std::span<const float> block) {
//     ...
//   });
//   if (base::Error err = in->Start()) return err;
//   ...
//   in->Stop();
#ifndef SLOGAR_CORE_CAPTURE_H_
#define SLOGAR_CORE_CAPTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "win/capture.h"

namespace core {

// The position of the first name in `names` equal to `mic_device` byte for
// byte; −1 (the default input) when `mic_device` is empty or absent.
int ResolveMicDevice(const std::string& mic_device, const std::vector<std::string>& names);

// Resamplers to 16 kHz for the system sound (asr::StreamResampler).
win::ResamplerFactory StreamResamplers();

// The microphone `mic_index` on mixer input 0 and the system sound on input
// 1, mixed into `handler`. Start starts the system sound, then the microphone
// (stopping the system sound again when the microphone fails), then the
// mixer, and returns the first error; Stop stops the microphone, the system
// sound, then the mixer.
std::unique_ptr<win::AudioIn> NewBothCapture(int mic_index, win::AudioHandler handler,
                                             win::CaptureParts parts = {});

// kBoth: NewBothCapture; kSystem: the system sound; kMic: the microphone
// `mic_index` delivering straight to `handler`.
std::unique_ptr<win::AudioIn> NewCapture(CaptureSource source, int mic_index,
                                         win::AudioHandler handler, win::CaptureParts parts = {});

// NewCapture with the microphone that `mic_device` names among
// win::ListMicDevices() (the App's CaptureFactory). Asks the sound service
// for the names (up to about a second) only when a microphone is named and
// used.
std::unique_ptr<win::AudioIn> NewSessionCapture(CaptureSource source, const std::string& mic_device,
                                                win::AudioHandler handler);

}  // namespace core

#endif  // SLOGAR_CORE_CAPTURE_H_
