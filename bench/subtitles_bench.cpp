// Subtitles of an hour's transcript: 600 speaker paragraphs of about 100
// characters, 6 s each, two speakers taking turns, written as SRT and VTT;
// and one cue of a megabyte.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "export/subtitles.h"

namespace {

std::vector<exporter::Cue> HourOfCues() {
  const char* words[] = {"итак",     "мы", "обсуждаем", "бюджет",   "на",           "следующий",
                         "квартал",  "и",  "сроки",     "поставки", "оборудования", "для",
                         "филиалов", "в",  "регионах",  "коллеги"};
  std::vector<exporter::Cue> cues;
  size_t w = 0;
  for (int i = 0; i < 600; ++i) {
    std::string text;
    while (text.size() < 190)  // about 100 Cyrillic letters and blanks
      text += std::string(text.empty() ? "" : " ") + words[w++ % std::size(words)];
    cues.push_back({i * 6000LL, i * 6000LL + 5800, i % 2 ? "Говорящий 2" : "Говорящий 1", text});
  }
  return cues;
}

void BM_SrtAndVtt(benchmark::State& state) {
  const std::vector<exporter::Cue> cues = HourOfCues();
  size_t srt = 0, vtt = 0;
  for (auto _ : state) {
    std::string a = exporter::Srt(cues);
    std::string b = exporter::Vtt(cues);
    srt = a.size();
    vtt = b.size();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.counters["srt_bytes"] = static_cast<double>(srt);
  state.counters["vtt_bytes"] = static_cast<double>(vtt);
}
BENCHMARK(BM_SrtAndVtt)->Unit(benchmark::kMillisecond);

// One cue of a megabyte: words and one run without blanks.
void BM_MegabyteCue(benchmark::State& state) {
  std::string text;
  while (text.size() < 500'000) text += "слово и ещё ";
  text += std::string(500'000, 'x');
  const std::vector<exporter::Cue> cues = {{0, 3'600'000, "Говорящий 1", text}};
  for (auto _ : state) {
    std::string a = exporter::Srt(cues);
    std::string b = exporter::Vtt(cues);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_MegabyteCue)->Unit(benchmark::kMillisecond);

}  // namespace
