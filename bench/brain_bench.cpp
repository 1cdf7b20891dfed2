// Brain: reading a large chat answer and recognising spoken commands.
#include <benchmark/benchmark.h>

#include "brain/chat.h"
#include "brain/prompts.h"

namespace {

// A 4 MiB answer (the read limit) of Cyrillic text with a think block.
void BM_ReadLargeAnswer(benchmark::State& state) {
  std::string text;
  while (text.size() < (4u << 20) - 200) text += "Купить хлеб и молоко. ";
  const std::string body =
      R"({"choices":[{"message":{"content":"<think>план</think>)" + text + R"("}}]})";
  for (auto _ : state) {
    brain::ChatResult r = brain::ReadChatReply("http://127.0.0.1:8080", 200, body);
    benchmark::DoNotOptimize(r.answer.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReadLargeAnswer)->Unit(benchmark::kMillisecond);

// A long dictated phrase that ends with a command.
void BM_ParseCommand(benchmark::State& state) {
  std::string phrase;
  for (int i = 0; i < 200; ++i) phrase += "Купить хлеб, молоко и сыр. ";
  phrase += "Слогарь, сделай списком";
  for (auto _ : state) benchmark::DoNotOptimize(brain::ParseCommand(phrase).found);
}
BENCHMARK(BM_ParseCommand);

}  // namespace
