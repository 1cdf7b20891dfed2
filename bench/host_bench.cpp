// The window host's full state: built from a large snapshot and encoded into
// the page's event script, as every state push does.
#include <benchmark/benchmark.h>

#include <string>

#include "host/page_script.h"
#include "host/window_state.h"

namespace {

host::StateInputs LargeSnapshot() {
  host::StateInputs in;
  for (int i = 0; i < 1000; ++i) {
    // The day runs from 10 to 29, so it keeps two digits; the trailing index makes each name
    // unique, as in 2026-12-15_10-00-25 for i = 25.
    const std::string name =
        "2026-12-" + std::to_string(10 + i % 20) + "_10-00-" + std::to_string(i) + "_Совещание";
    in.records.push_back(
        {"/home/user/.local/share/slogar/records/" + name + ".wav", name, 754.5, 24128044});
  }
  // Sizes here are UTF-8 bytes, two per Cyrillic letter; 200 messages of 1200 bytes put 240,000
  // bytes of text into the chat.
  std::string message;
  while (message.size() < 1200) message += "Разбейте строку по пробелам и посчитайте слова. ";
  message.resize(1200);
  for (int i = 0; i < 200; ++i) {
    in.chat.push_back({i % 2 == 0 ? "user" : "assistant", message, i % 2 == 0 ? "" : "Думаю…"});
  }
  for (int i = 0; i < 100; ++i)
    in.history.push_back({"сделай таблицу из перечисления " + std::to_string(i), i < 5});
  in.records_dir = "/home/user/.local/share/slogar/records";
  in.status_text = "Готово — поставьте курсор в текст, нажмите «Запись» и говорите";
  in.version = "1.3.6 · сборка 61";
  return in;
}

void BM_FullStateEvent(benchmark::State& state) {
  // Built once, outside the timed loop, so the time covers only BuildState and EventScript.
  const host::StateInputs in = LargeSnapshot();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string script = host::EventScript("state", host::BuildState(in));
    bytes = script.size();
    benchmark::DoNotOptimize(script);
  }
  // Assigned rather than summed in the loop, so this is the size of one script, whatever the
  // iteration count.
  state.counters["script_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullStateEvent)->Unit(benchmark::kMillisecond);

}  // namespace
