#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <string>
#include <thread>

#include "base/task.h"
#include "win/audio_backend.h"
#include "win/capture.h"
#include "win/mixer_impl.h"

namespace win {
namespace audio {

base::Error LoopError(LoopFault fault) {
  static const base::Error kNoAccess =
      base::Error::New("звук системы: нет доступа к устройствам (Windows слишком старая?)");
  static const base::Error kNoServer = base::Error::New("звук системы: звуковой сервер не запущен");
  static const base::Error kNoDevice =
      base::Error::New("звук системы: нет устройства воспроизведения");
  static const base::Error kActivate =
      base::Error::New("звук системы: устройство воспроизведения не открылось");
  static const base::Error kMixFormat =
      base::Error::New("звук системы: формат устройства неизвестен");
  static const base::Error kInitialize = base::Error::New(
      "звук системы: захват не включился (устройство занято в монопольном режиме?)");
  static const base::Error kService = base::Error::New("звук системы: захват не включился");
  static const base::Error kStart = base::Error::New("звук системы: захват не запустился");
  switch (fault) {
    case LoopFault::kNone:
      return {};
    case LoopFault::kNoAccess:
      return kNoAccess;
    case LoopFault::kNoServer:
      return kNoServer;
    case LoopFault::kNoDevice:
      return kNoDevice;
    case LoopFault::kActivate:
      return kActivate;
    case LoopFault::kMixFormat:
      return kMixFormat;
    case LoopFault::kInitialize:
      return kInitialize;
    case LoopFault::kService:
      return kService;
    case LoopFault::kStart:
      return kStart;
  }
  return kStart;
}

}  // namespace audio

namespace {

constexpr std::chrono::milliseconds kPoll{10};     // between passes over the streams
constexpr std::chrono::milliseconds kRetry{1000};  // after a failed pass
constexpr std::chrono::nanoseconds kLook{
    1999999999};  // default devices looked at after more than this

bool SameId(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// One playback device being captured.
struct Stream {
  std::unique_ptr<audio::RenderStream> device;
  audio::StreamFormat format;
  std::unique_ptr<Resampler> resampler;  // null when the device runs at 16 kHz
  std::vector<float> mono;               // reused for every packet
};

class Loopback : public AudioIn {
 public:
  Loopback(AudioHandler handler, ResamplerFactory resampler, audio::Backend& backend,
           base::Clock& clock, base::Sleeper& sleeper)
      : factory_(std::move(resampler)),
        backend_(backend),
        clock_(clock),
        sleeper_(sleeper),
        mixer_(std::move(handler), 2, clock, sleeper) {}
  ~Loopback() override { Stop(); }

  base::Error Start() override {
    if (running_) return {};
    stop_.store(0);
    std::promise<base::Error> result;
    std::future<base::Error> first = result.get_future();
    worker_ = std::thread([this, result = std::move(result)]() mutable {
      // Lives outside run so that a run that leaves without answering is still seen below; Start
      // then gets kStart instead of a broken promise.
      bool posted = false;
      base::RunGuarded([&] { run(result, posted); }, nullptr);
      if (!posted) result.set_value(audio::LoopError(audio::LoopFault::kStart));
    });
    // On failure running_ stays false and the worker is joined before returning, so Start can be
    // called again.
    if (base::Error err = first.get()) {
      worker_.join();
      return err;
    }
    mixer_.Start().IgnoreError();
    running_ = true;
    return {};
  }

  void Stop() override {
    if (!running_) return;
    running_ = false;
    stop_.store(1);
    // The worker goes first, so it pushes nothing into the mixer once that is stopped.
    worker_.join();
    mixer_.Stop();
  }

 private:
  struct PassEnd {
    base::Error error;
    bool restart = false;  // a default device changed: the next pass at once
  };

  void run(std::promise<base::Error>& result, bool& posted) {
    backend_.ThreadEnter();
    // Calls ThreadExit on every way out of run, after pass has destroyed its streams and session.
    struct Exit {
      audio::Backend& b;
      ~Exit() { b.ThreadExit(); }
    } exit{backend_};
    auto ready = [&] {
      if (posted) return;
      posted = true;
      result.set_value({});
    };
    while (stop_.load() == 0) {
      PassEnd end = pass(ready);
      if (!posted) {
        // The first pass failed: Start reports it and no worker stays.
        posted = true;
        result.set_value(end.error);
        return;
      }
      if (end.restart) continue;
      if (stop_.load() != 0 || !sleeper_.Sleep(kRetry, &stop_)) return;
    }
  }

  PassEnd pass(const std::function<void()>& ready) {
    std::unique_ptr<audio::RenderSession> session;
    if (audio::LoopFault f = backend_.OpenRender(&session); f != audio::LoopFault::kNone) {
      return {audio::LoopError(f)};
    }
    audio::RenderIds ids = session->DefaultRenderIds();
    std::vector<Stream> streams;  // closed before the session, on every exit
    base::Error first;
    auto open = [&](const std::string& id) {
      if (id.empty()) return;
      Stream s;
      base::Error err = openStream(*session, id, &s);
      if (!err) {
        streams.push_back(std::move(s));
      } else if (!first) {
        first = err;
      }
    };
    open(ids.console);
    // One device can have both roles; opened twice, its sound would be mixed in twice.
    if (!SameId(ids.communications, ids.console)) open(ids.communications);
    // One open stream is enough. The first error counts only when none opened, and kNoDevice
    // stands for two empty ids.
    if (streams.empty()) {
      return {first ? first : audio::LoopError(audio::LoopFault::kNoDevice)};
    }
    ready();

    auto last_look = clock_.Now();
    for (;;) {
      // k is the position in streams, not a role: if the console device did not open, the
      // communications device becomes input 0.
      for (size_t k = 0; k < streams.size(); ++k) {
        if (!drain(streams[k], static_cast<int>(k))) return {kErrLoopGone};
      }
      auto now = clock_.Now();
      // A gap of exactly 2 s passes, as 2000000000 > 1999999999; one nanosecond less does not.
      if (now - last_look > kLook) {
        last_look = now;
        audio::RenderIds seen = session->DefaultRenderIds();
        // An empty id is not taken for a change, so capture goes on with the streams already open.
        auto moved = [](const std::string& seen_id, const std::string& known) {
          return !seen_id.empty() && !SameId(seen_id, known);
        };
        if (moved(seen.console, ids.console) || moved(seen.communications, ids.communications)) {
          return {{}, true};
        }
      }
      if (!sleeper_.Sleep(kPoll, &stop_)) return {};
    }
  }

  base::Error openStream(audio::RenderSession& session, const std::string& id, Stream* s) {
    if (audio::LoopFault f = session.OpenStream(id, &s->device, &s->format);
        f != audio::LoopFault::kNone) {
      return audio::LoopError(f);
    }
    if (!audio::FormatAccepted(s->format)) return kErrLoopUnsupported;
    if (s->format.rate != kCaptureRate) {
      // The factory's error and a null result are both refused, since drain takes a null resampler
      // to mean the rate already fits.
      if (!factory_ || factory_(s->format.rate, &s->resampler) || !s->resampler) {
        return kErrLoopUnsupported;
      }
    }
    return {};
  }

  // Stream k feeds mixer input k. False when the device is gone.
  bool drain(Stream& s, int k) {
    return s.device->Drain([&](std::span<const uint8_t> bytes, int64_t frames, bool silent) {
      // mono belongs to the stream and is refilled for each packet, so its samples must be pushed
      // or resampled before the next one.
      audio::DownmixFrames(bytes, frames, silent, s.format, &s.mono);
      if (!s.resampler) {
        if (!s.mono.empty()) mixer_.Push(k, s.mono);
        return;
      }
      std::vector<float> out = s.resampler->Push(s.mono);
      if (!out.empty()) mixer_.Push(k, out);
    });
  }

  ResamplerFactory factory_;
  audio::Backend& backend_;
  base::Clock& clock_;
  base::Sleeper& sleeper_;
  MixerImpl mixer_;
  std::atomic<int32_t> stop_{0};
  // Not atomic: Start and Stop use it and the worker does not, so those two calls must not
  // overlap.
  bool running_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<AudioIn> NewLoopback(AudioHandler handler, ResamplerFactory resampler,
                                     CaptureParts parts) {
  return std::make_unique<Loopback>(std::move(handler), std::move(resampler),
                                    parts.backend ? *parts.backend : audio::SystemBackend(),
                                    parts.clock ? *parts.clock : base::SystemClock(),
                                    parts.sleeper ? *parts.sleeper : base::SystemSleeper());
}

}  // namespace win
