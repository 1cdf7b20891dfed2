// Document export on an hour's transcript and on hostile texts.
//
//   build/release/bench/export_bench
//
// Goals: DocxStyled of the transcript within 200 ms, Md within 20 ms; each
// hostile text (a megabyte line, a megabyte of ">", 250,000 nested <u>)
// within 1 s.
#include <benchmark/benchmark.h>

#include <string>

#include "export/docx.h"
#include "export/export.h"

namespace {

// About an hour of speech: 600 paragraphs of two speakers with bold labels
// (about 60,000 characters), a list and a table.
std::string HourTranscript() {
  const char* kWords[] = {"мы",      "сегодня", "обсуждаем", "план",     "работы",       "на",
                          "квартал", "и",       "сроки",     "поставки", "оборудования", "для"};
  std::string text =
      "# Совещание\n- повестка\n- решения\n| Кто | Что |\n|---|---|\n| Анна | отчёт |\n";
  unsigned x = 60;
  for (int i = 0; i < 600; ++i) {
    text += "**Говорящий " + std::to_string(i % 2 + 1) + ":** Итак";
    for (int w = 0; w < 13; ++w) {
      x = x * 1103515245 + 12345;
      text += std::string(" ") + kWords[(x >> 16) % 12];
    }
    text += ".\n";
  }
  return text;
}

void Docx(benchmark::State& state, const std::string& text) {
  std::string bytes;
  for (auto _ : state) {
    if (exporter::DocxStyled(text, "", "Lora", 12, &bytes)) state.SkipWithError("no archive");
    benchmark::DoNotOptimize(bytes.data());
  }
  size_t xml = 0;
  for (const exporter::ZipEntry& part : exporter::DocxParts(text, "", "Lora", 12))
    xml += part.data.size();
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["xml_bytes"] = static_cast<double>(xml);
  state.counters["docx_bytes"] = static_cast<double>(bytes.size());
}

void BM_DocxHour(benchmark::State& state) { Docx(state, HourTranscript()); }
BENCHMARK(BM_DocxHour)->Unit(benchmark::kMillisecond);

void BM_MdHour(benchmark::State& state) {
  const std::string text = HourTranscript();
  for (auto _ : state) benchmark::DoNotOptimize(exporter::Md(text, "talk.wav"));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MdHour)->Unit(benchmark::kMillisecond);

void BM_DocxMegabyteLine(benchmark::State& state) {
  std::string line;
  while (line.size() < (1 << 20)) line += "слово **жирно** *косо* <u>под</u> ";
  Docx(state, line);
}
BENCHMARK(BM_DocxMegabyteLine)->Unit(benchmark::kMillisecond);

void BM_DocxMegabyteOfQuotes(benchmark::State& state) { Docx(state, std::string(1 << 20, '>')); }
BENCHMARK(BM_DocxMegabyteOfQuotes)->Unit(benchmark::kMillisecond);

void BM_DocxNestedUnderline(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 250000; ++i) text += "<u>x";
  Docx(state, text);
}
BENCHMARK(BM_DocxNestedUnderline)->Unit(benchmark::kMillisecond);

}  // namespace
