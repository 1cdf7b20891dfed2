// Speed of the dictation session around recognition, on the fake recogniser:
// the sample handler's cost per hour of dictaphone audio (WAV writing,
// chunking, handing phrases over), and the time from the block that ends a
// phrase to its Insert into the target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/task.h"
#include "core/app.h"
#include "core/capture_fake.h"
#include "core/installer_fake.h"
#include "core/recognizer_fake.h"
#include "core/session.h"
#include "timed_target.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

namespace {

using bench::Clock;
using bench::TimedTarget;

struct Bench {
  Bench() {
    core::App::Deps deps;
    deps.events = &events;
    deps.config = &config;
    deps.flags = &flags;
    deps.loader = std::make_shared<core::FakeModelLoader>();
    deps.installer = std::make_shared<core::FakeInstaller>();
    deps.capture = mics.factory();
    deps.tasks = &tasks;
    app = core::App::New(dir.path(), std::move(deps));
  }
  ~Bench() { app.reset(); }

  win::ScratchDir dir{"core-bench"};
  win::FakeSecretStore secrets;
  core::Events events;
  core::ConfigStore config{dir.path(), &secrets};
  core::BusyFlags flags;
  base::TaskRunner tasks;
  core::FakeCaptures mics;
  std::unique_ptr<core::App> app;
};

std::vector<float> Block(float amp) {
  std::vector<float> b(1600);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (i % 2 == 0) ? amp : -amp;
  return b;
}

std::vector<std::vector<float>> Minute() {
  std::vector<std::vector<float>> minute;
  for (int i = 0; i < 600; ++i) minute.push_back(Block(i % 32 < 20 ? 0.3f : 0.0f));
  return minute;
}

// The handler's own work on the capture thread (WAV writing with header
// flushes, chunking), one minute of audio per iteration; "s_per_hour": CPU
// time per hour of audio.
void BM_SessionTake(benchmark::State& state) {
  win::ScratchDir dir("core-bench");
  core::Session s({.target = nullptr,
                   .cmd_sel = "",
                   .dictaphone = true,
                   .live = true,
                   .source = core::CaptureSource::kMic});
  if (s.OpenWav(dir.path(), "bench")) {
    state.SkipWithError("no file");
    return;
  }
  const auto minute = Minute();
  base::Error wav_err;
  size_t phrases = 0;
  for (auto _ : state) {
    for (const auto& block : minute) phrases += s.Take(block, &wav_err).empty() ? 0 : 1;
  }
  benchmark::DoNotOptimize(phrases);
  state.counters["s_per_hour"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 60,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionTake)->Unit(benchmark::kMillisecond);

// One minute of dictaphone audio per iteration through the App and the fake
// capture thread (wall time, so it includes the thread hand-offs): phrases of 2 s with 1.2 s
// pauses, 0.1 s blocks. "s_per_hour": handler time per hour of audio.
void BM_DictaphoneHandler(benchmark::State& state) {
  Bench b;
  if (b.app->StartRecording(std::make_shared<TimedTarget>(), {.dictaphone = true})) {
    state.SkipWithError("start failed");
    return;
  }
  const auto minute = Minute();
  for (auto _ : state) {
    b.mics.Play(minute);
    b.mics.WaitPlayed();
  }
  state.counters["s_per_hour"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 60,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  b.app->StopRecording();
  b.tasks.WaitIdle(std::chrono::minutes(1));
}
BENCHMARK(BM_DictaphoneHandler)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the quiet block that ends a phrase (handed to the capture worker) to
// the phrase's Insert, with a recogniser that takes no time. Reports p50 and
// p95 in milliseconds.
void BM_PhraseToInsert(benchmark::State& state) {
  Bench b;
  auto target = std::make_shared<TimedTarget>();
  if (b.app->StartRecording(target)) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<std::vector<float>> speech(5, Block(0.4f));
  std::vector<double> ms;
  size_t inserts = 0;
  for (auto _ : state) {
    b.mics.Play(speech);
    b.mics.WaitPlayed();
    for (int quiet = 0; quiet < 40; ++quiet) {
      const Clock::time_point sent = Clock::now();
      b.mics.Play({Block(0.0f)});
      Clock::time_point at;
      if (target->WaitInsert(inserts + 1, std::chrono::milliseconds(200), &at)) {
        ++inserts;
        ms.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        break;
      }
    }
  }
  b.app->CancelRecording();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}
BENCHMARK(BM_PhraseToInsert)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
