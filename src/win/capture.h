// Audio capture: sound sources that hand 16 kHz mono float blocks to a
// handler.
//
// A source is made with its handler and does nothing until Start. The handler
// runs on the source's own thread; the span it gets is reused after the call,
// so copy what you keep. Start and Stop come from one controlling thread;
// Stop returns only when no handler call is running or will run.
//
//   auto in = core::NewCapture(cfg, [&](std::span<const float> block) { chunker.Push(block); });
//   if (base::Error err = in->Start()) return err;
//   ...
//   in->Stop();
#ifndef SLOGAR_WIN_CAPTURE_H_
#define SLOGAR_WIN_CAPTURE_H_

#include <functional>
#include <span>

#include "base/error.h"

namespace win {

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

}  // namespace win

#endif  // SLOGAR_WIN_CAPTURE_H_
