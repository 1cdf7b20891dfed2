// Brain: the cost of one chat request on loopback, reading a large chat
// answer and recognising spoken commands.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "brain/chat.h"
#include "brain/model_server_fake.h"
#include "brain/network.h"
#include "brain/prompts.h"
#include "win/http.h"

namespace {

// One Chat() to a model server on 127.0.0.1 that answers at once: the
// client's own overhead (body, connection, parse) plus the fake's. Goal: a
// median of 5 ms or less.
void BM_ChatOverLoopback(benchmark::State& state) {
  win::ClearProxyEnv();
  auto server = brain::FakeModelServer::Start();
  server->SetDefault({.answer = "- хлеб\n- молоко"});
  auto http = win::NewHttp();
  brain::RequestLog log;  // off, as by default
  brain::Client client{brain::NetworkFn(*http), &base::SystemClock(), &log};
  const brain::ChatArgs args{
      .base = server->Base(),
      .messages = {{"system", "Сделай списком."}, {"user", "Купить хлеб и молоко."}},
      .key = "sk-bench",
      .no_think = true};
  for (auto _ : state) {
    brain::ChatResult r = brain::Chat(client, args);
    if (!r.err.ok()) state.SkipWithError(r.err.text().c_str());
    benchmark::DoNotOptimize(r.answer.size());
  }
}
BENCHMARK(BM_ChatOverLoopback)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[s.size() / 2];
    });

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
