// Speech recognition at real size: a package shaped like the real GigaAM v3
// one (tools/make_gigaam_bench.py: a 16-block, 768-wide int8 Conformer of
// 232 MB), made on first use and kept in ~/.cache/slogar/bench/gigaam
// (or SLOGAR_BENCH_GIGAAM). Every figure is measured in a child process of
// its own, so resident memory is the figure's alone. Run it with
// `taskset -c 0,1`.
//
//   BM_EncoderSession/N   the encoder alone on 20 s pieces: 0 built from the
//                         file's bytes with the arena (as before), 1 opened
//                         from the file with the arena, 2 opened from the
//                         file without it (what the recogniser does now).
//                         idle_MB: resident growth after opening and one
//                         warm-up second; steady_MB: after the runs;
//                         run_ms: median time of a 20 s piece.
//   BM_TranscribeRecord/M a record of M minutes (1, 10, 60) through TranscribeFile with
//                         the recogniser: idle_MB after loading,
//                         peak_MB the process's peak resident memory,
//                         ratio_to_encoder: idle growth ÷ the encoder file.
//   BM_StopToLastText     the App with the real recogniser, a fake capture
//                         playing a 5 s phrase, StopRecording, time to the
//                         phrase's Insert (warm).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "asr/features.h"
#include "asr/rnnt.h"
#include "asr/wav.h"
#include "base/path.h"
#include "base/task.h"
#include "core/app.h"
#include "core/busy.h"
#include "core/capture_fake.h"
#include "core/config_layout.h"
#include "core/config_store.h"
#include "core/events.h"
#include "core/installer_fake.h"
#include "core/jobs.h"
#include "core/recognizer.h"
#include "measure.h"
#include "ort/ort.h"
#include "ort/shim_fake.h"
#include "timed_target.h"
#include "win/files.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::TimedTarget;
constexpr int kRate = 16000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024 / 1e6;
}

// The package folder, generated when it is not there yet.
const std::string& Package() {
  static const std::string dir = [] {
    const char* env = std::getenv("SLOGAR_BENCH_GIGAAM");
    std::string d = env != nullptr && *env != 0 ? std::string(env) : bench::CacheDir() + "/gigaam";
    if (!fs::exists(base::PathFromUtf8(d + "/v3_e2e_rnnt_tokenizer.model"))) {
      const std::string cmd =
          "/usr/bin/python3 '" SLOGAR_SOURCE_DIR "/tools/make_gigaam_bench.py' '" + d + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return d;
  }();
  return dir;
}

std::string Encoder() { return Package() + "/" + std::string(core::kSpeechFiles[1].name); }

// Runs `work` in a child process and returns the figures it reported.
std::map<std::string, double> InChild(
    const std::function<void(std::map<std::string, double>*)>& work) {
  Package();
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::map<std::string, double> out;
    work(&out);
    std::string text;
    for (const auto& [k, v] : out) text += k + " " + std::to_string(v) + "\n";
    if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, double> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at), end = text.find('\n', at);
    if (space == std::string::npos || end == std::string::npos) break;
    out[text.substr(at, space - at)] = std::strtod(text.c_str() + space + 1, nullptr);
    at = end + 1;
  }
  return out;
}

// Speech-like audio: gliding tone bursts of 1.5–4 s with noise, pauses of
// 0.4–0.8 s; `seconds` long, starting at `first`.
class Talk {
 public:
  std::vector<float> Next(size_t n) {
    std::vector<float> x(n);
    for (float& v : x) {
      if (left_ == 0) {
        voiced_ = !voiced_;
        left_ = static_cast<int64_t>((voiced_ ? burst_(rng_) : pause_(rng_)) * kRate);
      }
      --left_;
      if (!voiced_) {
        v = 0;
        continue;
      }
      const double hz = 180 + 60 * std::sin(static_cast<double>(t_++) / kRate * 3);
      phase_ += 2 * std::numbers::pi * hz / kRate;
      v = static_cast<float>(0.3 * std::sin(phase_)) + noise_(rng_);
    }
    return x;
  }

 private:
  std::mt19937 rng_{7};
  std::uniform_real_distribution<double> burst_{1.5, 4}, pause_{0.4, 0.8};
  std::normal_distribution<float> noise_{0, 0.05f};
  bool voiced_ = false;
  int64_t left_ = 0, t_ = 0;
  double phase_ = 0;
};

void Report(benchmark::State& state, const std::map<std::string, double>& figures) {
  if (figures.empty()) state.SkipWithError("the child reported nothing");
  for (const auto& [k, v] : figures) state.counters[k] = v;
}

void BM_EncoderSession(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  std::map<std::string, double> figures;
  for (auto _ : state) {
    figures = InChild([how](std::map<std::string, double>* out) {
      ort::LoadTestShim();
      asr::ModelConfig config;
      std::unique_ptr<asr::Features> feat;
      if (asr::NewFeatures(config.Features, &feat)) std::abort();
      const double before = bench::ResidentBytes() / 1e6;
      ort::Session enc;
      base::Error err;
      if (how == 0) {
        std::string bytes;
        err = win::ReadFile(Encoder(), &bytes);
        if (!err) err = ort::NewSession(bytes, 2, &enc);  // the bytes stayed for the load
      } else {
        err = ort::OpenSession(Encoder(), {.threads = 2, .cpu_arena = how == 1}, &enc);
      }
      if (err) {
        std::fprintf(stderr, "%s\n", err.text().c_str());
        std::abort();
      }
      auto run = [&](const std::vector<float>& x) {
        int64_t frames = 0;
        std::vector<float> mel = feat->Compute(x, &frames);
        const int64_t length = feat->OutLen(static_cast<int64_t>(x.size()));
        ort::Tensor in[2] = {{.F32 = mel, .Shape = {1, 64, frames}},
                             {.I64 = {&length, 1}, .Shape = {1}}};
        std::vector<ort::Output> result;
        const auto t0 = Clock::now();
        if (enc.Run(in, &result)) std::abort();
        return Seconds(Clock::now() - t0);
      };
      run(std::vector<float>(kRate, 0.0f));
      (*out)["idle_MB"] = bench::ResidentBytes() / 1e6 - before;
      Talk talk;
      std::vector<double> ms;
      for (int i = 0; i < 15; ++i) ms.push_back(run(talk.Next(20 * kRate)) * 1e3);
      std::sort(ms.begin(), ms.end());
      (*out)["run_ms"] = ms[ms.size() / 2];
      (*out)["steady_MB"] = bench::ResidentBytes() / 1e6 - before;
      (*out)["peak_MB"] = PeakMB();
    });
  }
  Report(state, figures);
}
BENCHMARK(BM_EncoderSession)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_TranscribeRecord(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  std::map<std::string, double> figures;
  for (auto _ : state) {
    figures = InChild([minutes](std::map<std::string, double>* out) {
      const std::string path = base::PathToUtf8(
          fs::temp_directory_path() / ("slogar-speech-bench-" + std::to_string(getpid()) + ".wav"));
      {
        std::unique_ptr<asr::WavWriter> w;
        if (asr::NewWavWriter(path, kRate, &w)) std::abort();
        Talk talk;
        for (int s = 0; s < 60 * minutes; ++s) w->Write(talk.Next(kRate)).IgnoreError();
        w->Close().IgnoreError();
      }
      ort::LoadTestShim();
      const double before = bench::ResidentBytes() / 1e6;
      std::unique_ptr<asr::Recognizer> rec;
      std::string ignored;
      if (asr::Recognizer::Load(Package(), 2, &rec) ||
          rec->TranscribeWave(std::vector<float>(kRate, 0.0f), &ignored)) {
        std::abort();
      }
      (*out)["idle_MB"] = bench::ResidentBytes() / 1e6 - before;
      (*out)["ratio_to_encoder"] =
          (*out)["idle_MB"] / (static_cast<double>(fs::file_size(Encoder())) / 1e6);
      core::JobContext ctx;
      ctx.status = [](const std::string&, core::Kind) {};
      ctx.recognize = [&](std::span<const float> x, std::string* text) {
        return rec->Transcribe(x, text);
      };
      core::Transcript transcript;
      const auto t0 = Clock::now();
      if (core::TranscribeFile(ctx, path, &transcript)) std::abort();
      (*out)["rtf"] = Seconds(Clock::now() - t0) / (60.0 * minutes);
      (*out)["peak_MB"] = PeakMB();
      (*out)["segments"] = static_cast<double>(transcript.segments.size());
      fs::remove(base::PathFromUtf8(path));
    });
  }
  Report(state, figures);
}
BENCHMARK(BM_TranscribeRecord)
    ->Arg(1)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_StopToLastText(benchmark::State& state) {
  std::map<std::string, double> figures;
  for (auto _ : state) {
    figures = InChild([](std::map<std::string, double>* out) {
      win::ScratchDir dir("speech-bench");
      fs::create_directory_symlink(base::PathFromUtf8(Package()),
                                   base::PathFromUtf8(core::DataLayout(dir.path()).SpeechDir()));
      win::FakeSecretStore secrets;
      base::TaskRunner tasks;
      core::Events events;
      core::ConfigStore config{dir.path(), &secrets};
      core::BusyFlags flags;
      core::FakeCaptures mics;
      core::App::Deps deps;
      deps.events = &events;
      deps.config = &config;
      deps.flags = &flags;
      deps.loader = core::NewOrtLoader(ort::TestLibraryPath());
      auto installer = std::make_shared<core::FakeInstaller>();
      installer->set_ready(true, true, false);
      deps.installer = installer;
      deps.capture = mics.factory();
      deps.tasks = &tasks;
      std::unique_ptr<core::App> app = core::App::New(dir.path(), std::move(deps));
      std::shared_ptr<core::SpeechRecognizer> rec;
      if (app->EnsureRecognizer(&rec)) std::abort();
      // A 5 s phrase with no pause in it: its text comes when the recording stops.
      std::vector<std::vector<float>> phrase;
      for (int i = 0; i < 50; ++i) {
        std::vector<float> b(1600);
        for (size_t k = 0; k < b.size(); ++k) {
          b[k] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 *
                                                   static_cast<double>(i * 1600 + k) / kRate));
        }
        phrase.push_back(std::move(b));
      }
      std::vector<double> ms;
      for (int run = 0; run < 6; ++run) {
        auto target = std::make_shared<TimedTarget>();
        if (app->StartRecording(target)) std::abort();
        mics.Play(phrase);
        mics.WaitPlayed();
        const auto t0 = Clock::now();
        app->StopRecording();
        Clock::time_point at;
        if (!target->WaitInsert(1, std::chrono::minutes(1), &at)) std::abort();
        if (run > 0) ms.push_back(Seconds(at - t0) * 1e3);  // the first warms up
        while (app->Recording()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::sort(ms.begin(), ms.end());
      (*out)["median_ms"] = ms[ms.size() / 2];
      (*out)["max_ms"] = ms.back();
      app.reset();
    });
  }
  Report(state, figures);
}
BENCHMARK(BM_StopToLastText)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
