#include "host/transcribe.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asr/chunker.h"
#include "asr/resample.h"
#include "asr/rnnt.h"
#include "asr/wav.h"
#include "base/clock.h"
#include "core/config_dir.h"
#include "ort/ort.h"
#include "win/files.h"
#include "win/system.h"

namespace host {
namespace {

constexpr char kUsage[] =
    "использование: slogar transcribe ФАЙЛ.wav --model ПАПКА [--ort БИБЛИОТЕКА] "
    "[--threads N] [--live]\n";
constexpr double kLiveBlockSeconds = 0.02;

struct Options {
  std::string wav;
  std::string model;
  std::string ort;
  int threads = 0;
  bool live = false;
};

// Parses the command line; an error text for the user, empty when fine.
std::string ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the following argument as the value and moves the outer loop past it, even when it
    // starts with dashes.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--live") {
      o->live = true;
    } else if (a == "--model") {
      if (!value(&o->model)) return "после --model нужна папка модели";
    } else if (a == "--ort") {
      if (!value(&o->ort)) return "после --ort нужен путь к библиотеке";
    } else if (a == "--threads") {
      std::string n;
      if (!value(&n)) return "после --threads нужно число";
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o->threads);
      // The number must fill the whole argument: "4x" stops at "x" and is refused, and "-1" parses
      // but fails the sign test.
      if (ec != std::errc() || end != n.data() + n.size() || o->threads < 0) {
        return "неверное число потоков: " + n;
      }
    } else if (a.starts_with("--")) {
      return "неизвестный ключ: " + std::string(a);
    } else if (o->wav.empty()) {
      o->wav = std::string(a);
    } else {
      return "лишний аргумент: " + std::string(a);
    }
  }
  if (o->wav.empty()) return "не указан файл wav";
  if (o->model.empty()) return "не указана папка модели (--model)";
  if (o->ort.empty()) {
    // Without --ort, the environment variable is used first, then a fixed place under the default
    // data folder.
    o->ort = win::GetEnv("SLOGAR_ORT_LIBRARY").value_or(core::DefaultDir() +
                                                          "/ort/libonnxruntime.so.1.20.1");
  }
  return {};
}

// Seconds with a decimal comma, as the program shows numbers.
std::string Number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string s = buf;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Returns the exit code so that a caller can print and leave in one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int TranscribeCommand(int argc, char** argv) {
  Options o;
  if (std::string err = ParseOptions(argc, argv, &o); !err.empty()) {
    std::fprintf(stderr, "%s\n%s", err.c_str(), kUsage);
    return 2;
  }
  base::Clock& clock = base::SystemClock();

  std::string bytes;
  if (auto err = win::ReadFile(o.wav, &bytes)) return Fail(err.text());
  std::vector<float> samples;
  int rate = 0;
  if (auto err = asr::ReadWav(bytes, &samples, &rate)) return Fail(err.Prefixed(o.wav + ": ").text());
  bytes.clear();

  auto start = clock.Now();
  if (auto err = ort::Load(o.ort)) return Fail(err.Prefixed("onnxruntime: ").text());
  std::unique_ptr<asr::Recognizer> rec;
  if (auto err = asr::Recognizer::Load(o.model, o.threads, &rec)) return Fail(err.text());
  const double load_seconds = Seconds(clock.Now() - start);

  if (rate != rec->SampleRate()) {
    std::vector<float> converted;
    if (auto err = asr::Resample(samples, rate, rec->SampleRate(), &converted)) {
      return Fail(err.Prefixed(o.wav + ": ").text());
    }
    samples.swap(converted);
  }
  const double seconds = static_cast<double>(samples.size()) / rec->SampleRate();

  start = clock.Now();
  if (!o.live) {
    std::string text;
    if (auto err = rec->Transcribe(samples, &text)) return Fail(err.Prefixed("Не распознал: ").text());
    std::printf("%s\n", text.c_str());
  } else {
    // Phrase times count the audio handed out so far; stretches the chunker
    // drops as too quiet are not counted.
    asr::LiveChunker chunker = asr::NewLiveChunker(rec->SampleRate(), 0.7, 0.4, 20);
    const auto block = static_cast<size_t>(kLiveBlockSeconds * rec->SampleRate());
    int64_t offset = 0;
    auto print = [&](const std::vector<float>& phrase) -> bool {
      std::string text;
      if (auto err = rec->Transcribe(phrase, &text)) {
        Fail(err.Prefixed("Не распознал: ").text());
        return false;
      }
      const double from = static_cast<double>(offset) / rec->SampleRate();
      offset += static_cast<int64_t>(phrase.size());
      const double to = static_cast<double>(offset) / rec->SampleRate();
      std::printf("[%s–%s] %s\n", Number(from, 2).c_str(), Number(to, 2).c_str(), text.c_str());
      std::fflush(stdout);
      return true;
    };
    for (size_t i = 0; i < samples.size(); i += block) {
      std::span<const float> b(samples.data() + i, std::min(block, samples.size() - i));
      if (auto phrase = chunker.Push(b); !phrase.empty() && !print(phrase)) return 1;
    }
    if (auto phrase = chunker.Flush(); !phrase.empty() && !print(phrase)) return 1;
  }
  const double work_seconds = Seconds(clock.Now() - start);
  std::fprintf(stderr, "длина %s с, загрузка %s с, RTF %s\n", Number(seconds, 2).c_str(),
               Number(load_seconds, 2).c_str(),
               Number(seconds > 0 ? work_seconds / seconds : 0, 3).c_str());
  return 0;
}

}  // namespace host
