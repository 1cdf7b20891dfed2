// Capture latency and CPU use on a running sound server (the test script's
// private PulseAudio, or a desktop's):
//
//   capture_bench --source mic|system|both [--seconds 10] [--wav out.wav]
//                 [--mic TestMic] [--play-sink micfeed]
//
// It plays a 20 ms full-scale burst every 250 ms into a sink (the default
// sink for system and both, "micfeed" — the sink behind the test microphone
// — for mic) and notes when each burst reaches the handler: latency is that
// moment minus the moment the burst starts playing (written + the playback
// stream's latency). CPU is the whole process's user + system time per minute
// of captured audio. --wav keeps what was captured (16 kHz mono).
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/wav.h"
#include "core/capture.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[i];
}

struct Options {
  std::string source = "mic";
  int seconds = 10;
  std::string wav;
  std::string mic;
  std::string sink;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--source") {
      o->source = v;
    } else if (a == "--seconds") {
      auto r = std::from_chars(v.data(), v.data() + v.size(), o->seconds);
      if (r.ec != std::errc() || o->seconds < 1) return false;
    } else if (a == "--wav") {
      o->wav = v;
    } else if (a == "--mic") {
      o->mic = v;
    } else if (a == "--play-sink") {
      o->sink = v;
    } else {
      return false;
    }
  }
  return o->source == "mic" || o->source == "system" || o->source == "both";
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: capture_bench --source mic|system|both [--seconds N] [--wav out.wav] "
                 "[--mic NAME] [--play-sink SINK]\n");
    return 2;
  }
  if (opt.sink.empty() && opt.source == "mic") opt.sink = "micfeed";

  std::unique_ptr<asr::WavWriter> wav;
  if (!opt.wav.empty()) {
    if (base::Error err = asr::NewWavWriter(opt.wav, 16000, &wav)) {
      std::fprintf(stderr, "%s: %s\n", opt.wav.c_str(), err.text().c_str());
      return 1;
    }
  }

  std::mutex mu;
  std::deque<Clock::time_point> played;  // when each burst starts playing
  std::vector<double> latencies_ms;
  int64_t samples = 0;
  Clock::time_point quiet_until{};
  auto handler = [&](std::span<const float> block) {
    auto now = Clock::now();
    if (wav) wav->Write(block).IgnoreError();
    std::lock_guard<std::mutex> lock(mu);
    samples += static_cast<int64_t>(block.size());
    if (now < quiet_until) return;
    if (std::none_of(block.begin(), block.end(), [](float v) { return std::fabs(v) > 0.5f; }))
      return;
    quiet_until = now + std::chrono::milliseconds(150);
    // The newest burst that has started playing is the one heard.
    std::optional<Clock::time_point> match;
    while (!played.empty() && played.front() <= now) {
      match = played.front();
      played.pop_front();
    }
    if (match) {
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - *match).count());
    }
  };

  int mic = core::ResolveMicDevice(opt.mic, win::ListMicDevices());
  // The settings' word for the microphone is the empty one.
  core::CaptureSource source = core::CaptureSource::kMic;
  core::Parse(opt.source == "mic" ? "" : opt.source, &source);
  auto in = core::NewCapture(source, mic, handler);
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  if (base::Error err = in->Start()) {
    std::fprintf(stderr, "start: %s\n", err.text().c_str());
    return 1;
  }

  // The burst player: 10 ms chunks of silence, a 20 ms 2 kHz burst every 250 ms.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 48000 * 4 / 50, static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int pa_err = 0;
  pa_simple* player = pa_simple_new(nullptr, "capture_bench", PA_STREAM_PLAYBACK,
                                    opt.sink.empty() ? nullptr : opt.sink.c_str(), "bursts", &spec,
                                    nullptr, &attr, &pa_err);
  if (!player) std::fprintf(stderr, "no burst player: %s\n", pa_strerror(pa_err));
  std::vector<float> chunk(480);
  int64_t chunk_no = 0;
  while (Clock::now() - t0 < std::chrono::seconds(opt.seconds)) {
    if (!player) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const bool burst = chunk_no % 25 < 2;  // 20 ms of every 250 ms
    for (size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = burst ? 0.9f * static_cast<float>(std::sin(2 * std::numbers::pi * 2000 *
                                                            static_cast<double>(i) / 48000.0))
                       : 0.0f;
    }
    if (burst && chunk_no % 25 == 0) {
      // Everything written before now plays first.
      pa_usec_t lat = pa_simple_get_latency(player, &pa_err);
      std::lock_guard<std::mutex> lock(mu);
      played.push_back(Clock::now() + std::chrono::microseconds(lat));
    }
    pa_simple_write(player, chunk.data(), chunk.size() * sizeof(float), &pa_err);
    ++chunk_no;
  }
  in->Stop();
  double cpu = CpuSeconds() - cpu0;
  if (player) pa_simple_free(player);
  if (wav) {
    if (base::Error err = wav->Close())
      std::fprintf(stderr, "%s: %s\n", opt.wav.c_str(), err.text().c_str());
  }

  std::lock_guard<std::mutex> lock(mu);
  double audio_s = static_cast<double>(samples) / 16000.0;
  double wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("source %s: %.1f s of audio in %.1f s (%.3f of the clock)\n", opt.source.c_str(),
              audio_s, wall_s, audio_s / wall_s);
  std::printf("latency over %zu bursts: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              latencies_ms.size(), Percentile(latencies_ms, 0.5), Percentile(latencies_ms, 0.95),
              Percentile(latencies_ms, 1.0));
  std::printf("CPU %.2f s per minute of audio (%.1f %% of a core)\n",
              audio_s > 0 ? cpu * 60 / audio_s : 0, 100 * cpu / wall_s);
  return 0;
}
