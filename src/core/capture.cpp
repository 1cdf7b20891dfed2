/*
 * Builds the audio input for a dictation session from a chosen source and a microphone name. The
 * name is turned into an index, and the handler goes to the microphone, to the loopback, or to a
 * mixer where the blocks of both meet. Loopback inputs get a factory that wraps the recogniser's
 * resampler in the interface the capture code expects.
 */
#include "core/capture.h"

#include <algorithm>

#include "asr/resample.h"

namespace core {
namespace {

class AsrResampler : public win::Resampler {
 public:
  explicit AsrResampler(std::unique_ptr<asr::StreamResampler> r) : r_(std::move(r)) {}
  std::vector<float> Push(std::span<const float> block) override { return r_->Push(block); }

 private:
  std::unique_ptr<asr::StreamResampler> r_;
};

class BothCapture : public win::AudioIn {
 public:
  // Members are built in declaration order, mixer_ first, so the raw pointer both lambdas capture
  // is already valid. The handler goes to the mixer alone; the sources reach it only through Push.
  BothCapture(int mic_index, win::AudioHandler handler, win::CaptureParts parts)
      : mixer_(win::NewMixer(std::move(handler), 2, parts)),
        mic_(win::NewMic(
            mic_index, [m = mixer_.get()](std::span<const float> b) { m->Push(0, b); }, parts)),
        loop_(win::NewLoopback([m = mixer_.get()](std::span<const float> b) { m->Push(1, b); },
                               StreamResamplers(), parts)) {}
  ~BothCapture() override { Stop(); }

  base::Error Start() override {
    if (base::Error err = loop_->Start()) return err;
    if (base::Error err = mic_->Start()) {
      loop_->Stop();
      return err;
    }
    return mixer_->Start();
  }

  void Stop() override {
    // The sources stop before the mixer they push into.
    mic_->Stop();
    loop_->Stop();
    mixer_->Stop();
  }

 private:
  std::unique_ptr<win::Mixer> mixer_;  // outlives the sources that push into it
  std::unique_ptr<win::AudioIn> mic_;
  std::unique_ptr<win::AudioIn> loop_;
};

}  // namespace

int ResolveMicDevice(const std::string& mic_device, const std::vector<std::string>& names) {
  if (mic_device.empty()) return -1;
  auto it = std::find(names.begin(), names.end(), mic_device);
  // With names {"Line", "USB"}, "USB" gives 1 and "usb" gives -1.
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

win::ResamplerFactory StreamResamplers() {
  return [](int from_rate, std::unique_ptr<win::Resampler>* out) -> base::Error {
    std::unique_ptr<asr::StreamResampler> r;
    // On failure the error goes back and *out is left untouched.
    if (base::Error err = asr::NewStreamResampler(from_rate, win::kCaptureRate, &r)) return err;
    *out = std::make_unique<AsrResampler>(std::move(r));
    return {};
  };
}

std::unique_ptr<win::AudioIn> NewBothCapture(int mic_index, win::AudioHandler handler,
                                             win::CaptureParts parts) {
  return std::make_unique<BothCapture>(mic_index, std::move(handler), parts);
}

std::unique_ptr<win::AudioIn> NewCapture(CaptureSource source, int mic_index,
                                         win::AudioHandler handler, win::CaptureParts parts) {
  switch (source) {
    case CaptureSource::kBoth:
      return NewBothCapture(mic_index, std::move(handler), parts);
    case CaptureSource::kSystem:
      return win::NewLoopback(std::move(handler), StreamResamplers(), parts);
    // Leaves the switch for the return below, which also takes a value outside the enumerators.
    case CaptureSource::kMic:
      break;
  }
  return win::NewMic(mic_index, std::move(handler), parts);
}

std::unique_ptr<win::AudioIn> NewSessionCapture(CaptureSource source, const std::string& mic_device,
                                                win::AudioHandler handler) {
  // The names are asked for only when a microphone is named and used.
  int mic = -1;
  // For kSystem mic stays -1, and NewCapture does not use the index there.
  if (!mic_device.empty() && source != CaptureSource::kSystem) {
    mic = ResolveMicDevice(mic_device, win::ListMicDevices());
  }
  return NewCapture(source, mic, std::move(handler));
}

}  // namespace core
