#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "base/task.h"
#include "win/audio_backend.h"
#include "win/capture.h"

namespace win {
namespace audio {

MicResult MmFault(int code) {
  switch (code) {
    case 0:
      return {Fault::kNone, 0, "winmm"};
    case 2:
      return {Fault::kNotFound, code, "winmm"};  // MMSYSERR_BADDEVICEID
    case 4:
      return {Fault::kBusy, code, "winmm"};  // MMSYSERR_ALLOCATED
    case 32:
      return {Fault::kBadFormat, code, "winmm"};  // WAVERR_BADFORMAT
    default:
      return {Fault::kOther, code, "winmm"};
  }
}

base::Error MicError(const MicResult& result) {
  switch (result.fault) {
    case Fault::kNone:
      return {};
    case Fault::kNotFound:
      return kErrMicNotFound;
    case Fault::kBusy:
      return kErrMicBusy;
    case Fault::kBadFormat:
      return kErrMicFormat;
    case Fault::kNoServer:
      return kErrNoSoundServer;
    case Fault::kOther:
      break;
  }
  return base::Error::New("микрофон не открылся (" + std::string(result.api) + " " +
                          std::to_string(result.code) + ")");
}

}  // namespace audio

base::Error MmError(int code) { return audio::MicError(audio::MmFault(code)); }

namespace {

constexpr int64_t kBlock = 320;  // samples handed out at most per call (20 ms)
constexpr std::chrono::milliseconds kWait{100};

class Mic : public AudioIn {
 public:
  Mic(int index, AudioHandler handler, audio::Backend& backend)
      : index_(index), handler_(std::move(handler)), backend_(backend), samples_(kBlock) {}
  ~Mic() override { Stop(); }

  base::Error Start() override {
    if (running_) return {};
    std::unique_ptr<audio::MicStream> stream;
    audio::MicResult r = backend_.OpenMic(index_, &stream);
    // A configured device that is gone or busy: the default input instead.
    if (r.fault != audio::Fault::kNone && index_ >= 0) r = backend_.OpenMic(-1, &stream);
    // After a fallback, r holds the result for the default input, so that fault is the one
    // reported.
    if (r.fault != audio::Fault::kNone) return audio::MicError(r);
    stream_ = std::move(stream);
    // Cleared before the thread exists; after an earlier Stop the flag is still 1 and the new
    // worker would leave its loop at once.
    stop_.store(0);
    running_ = true;
    worker_ = std::thread([this] { base::RunGuarded([this] { run(); }, nullptr); });
    return {};
  }

  void Stop() override {
    if (!running_) return;
    running_ = false;
    // The flag goes up before Wake, so the woken worker finds it set. The stream is released only
    // after the join because the worker uses it until then. The handler must not call Stop, as the
    // worker would join itself.
    stop_.store(1);
    stream_->Wake();
    worker_.join();
    stream_.reset();
  }

 private:
  void run() {
    auto deliver = [this](std::span<const uint8_t> block) {
      // Whole samples only; a driver's stray byte is never read.
      int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()) / 2, kBlock);
      if (n < 1) return;
      for (int64_t i = 0; i < n; ++i) {
        auto v = static_cast<int16_t>(static_cast<uint16_t>(
            block[static_cast<size_t>(2 * i)] | (block[static_cast<size_t>(2 * i + 1)] << 8)));
        samples_[static_cast<size_t>(i)] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
      handler_(std::span<const float>(samples_.data(), static_cast<size_t>(n)));
    };
    while (stop_.load() == 0) stream_->Wait(kWait, deliver);
  }

  const int index_;
  AudioHandler handler_;
  audio::Backend& backend_;
  std::unique_ptr<audio::MicStream> stream_;
  std::vector<float> samples_;  // the worker's, reused for every block
  std::atomic<int32_t> stop_{0};
  bool running_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<AudioIn> NewMic(int index, AudioHandler handler, CaptureParts parts) {
  return std::make_unique<Mic>(index, std::move(handler),
                               parts.backend ? *parts.backend : audio::SystemBackend());
}

std::vector<std::string> ListMicDevices(audio::Backend* backend) {
  return (backend ? *backend : audio::SystemBackend()).MicNames();
}

}  // namespace win
