// «Замены» on a full dictionary: 2000 entries of one to three words, applied
// to a 20-word phrase, exactly and with near misses, and the cost of making
// the Replacer that each dictation and job starts with.
//
//   build/release/bench/replacements_bench
//
// Goals: Apply within 1 ms per phrase exactly, 5 ms with near misses.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/replacements.h"

namespace {

std::string Word(std::mt19937& rng) {
  static const char* kLetters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л",
                                   "м", "н", "о", "п", "р", "с", "т", "у", "ш", "ы", "я"};
  std::uniform_int_distribution<int> length(4, 12);
  std::uniform_int_distribution<size_t> letter(0, std::size(kLetters) - 1);
  std::string w;
  for (int i = length(rng); i > 0; --i) w += kLetters[letter(rng)];
  return w;
}

std::vector<core::Replacement> Dictionary(std::mt19937& rng) {
  std::vector<core::Replacement> list;
  std::uniform_int_distribution<int> words(1, 3);
  for (size_t i = 0; i < core::kMaxReplacements; ++i) {
    std::string from = Word(rng);
    for (int k = words(rng); k > 1; --k) from += " " + Word(rng);
    list.push_back({from, Word(rng)});
  }
  return list;
}

// 20 words: random ones, with two entries of the dictionary among them.
std::string Phrase(std::mt19937& rng, const std::vector<core::Replacement>& list) {
  std::string phrase;
  for (int i = 0; i < 18; ++i) phrase += (i ? " " : "") + Word(rng);
  return list[7].from + " " + phrase + ", " + list[1500].from;
}

void Apply(benchmark::State& state, bool fuzzy) {
  std::mt19937 rng(5);
  const std::vector<core::Replacement> list = Dictionary(rng);
  const core::Replacer replacer(list);
  const std::string phrase = Phrase(rng, list);
  for (auto _ : state) {
    std::string out = replacer.Apply(phrase, fuzzy);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(Apply, exact, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Apply, fuzzy, true)->Unit(benchmark::kMicrosecond);

void Make(benchmark::State& state) {
  std::mt19937 rng(5);
  const std::vector<core::Replacement> list = Dictionary(rng);
  for (auto _ : state) {
    core::Replacer replacer(list);
    benchmark::DoNotOptimize(&replacer);
  }
}
BENCHMARK(Make)->Unit(benchmark::kMicrosecond);

}  // namespace
