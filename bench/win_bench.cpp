// Typing into a GTK window on an X desktop: the paste (Ctrl+V, the target's
// read, the user's content back) and key-by-key typing rates, on the
// layout's own keys and on remapped spare keys. Needs a desktop and the test
// window program:
//   export SLOGAR_TYPING_TESTWIN=build/release/src/win/typing_testwin
//   scripts/x11-desktop build/release/bench/win_bench
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/clock.h"
#include "base/utf8.h"
#include "win/typing.h"
#include "win/typing_testwin_testing.h"

namespace {

struct Desk {
  std::unique_ptr<win::DesktopWindows> windows;
  std::unique_ptr<win::KeyInput> keys;
  std::unique_ptr<win::ClipboardOwner> owner, user;
  std::unique_ptr<win::Typer> typer;

  bool Open() {
    base::Error err;
    windows = win::NewDesktopWindows(&err);
    keys = win::NewSystemKeyInput(&err);
    owner = win::NewClipboardOwner(&err);
    user = win::NewClipboardOwner(&err);
    if (!windows || !keys || !owner || !user || std::getenv("SLOGAR_TYPING_TESTWIN") == nullptr)
      return false;
    typer = std::make_unique<win::Typer>(*keys, *owner, *windows, base::SystemClock(),
                                         base::SystemSleeper(), nullptr);
    return user->Offer({{"UTF8_STRING", "прежний текст"}}, &err) != 0;
  }
};

// One paste, from the offer to the user's text back on the clipboard.
void BM_Paste(benchmark::State& state) {
  Desk desk;
  if (!desk.Open()) return state.SkipWithError("no X desktop or no SLOGAR_TYPING_TESTWIN");
  win::TestWindow window("Вставка", {});
  win::Window w = window.Shown(*desk.windows);
  if (w == 0) return state.SkipWithError("the test window did not come up");
  std::string want;
  for (auto _ : state) {
    if (desk.typer->TypeText(w, "слово ")) return state.SkipWithError("the paste failed");
    want += "слово ";
  }
  if (!window.Wait(want)) state.SkipWithError("the window lost text");
}
BENCHMARK(BM_Paste)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Characters per second until the window has them all, and as sent.
void TypeRate(benchmark::State& state, const std::string& text) {
  Desk desk;
  if (!desk.Open()) return state.SkipWithError("no X desktop or no SLOGAR_TYPING_TESTWIN");
  win::TestWindow window("Клавиши", {});
  if (window.Shown(*desk.windows) == 0)
    return state.SkipWithError("the test window did not come up");
  std::string want;
  double seconds = 0, sending = 0;
  int64_t chars = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (desk.typer->TypeKeys(text)) return state.SkipWithError("typing failed");
    sending += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    want += text;
    if (!window.Wait(want)) {
      std::fprintf(stderr, "want [%s]\n got [%s]\n", want.c_str(), window.Text().c_str());
      return state.SkipWithError("the window lost keys");
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    chars += base::utf8::Count(text);
  }
  // Until the window shows them, and until the last key went out.
  state.counters["chars_per_s"] = static_cast<double>(chars) / seconds;
  state.counters["sent_per_s"] = static_cast<double>(chars) / sending;
}

void BM_TypeLayoutKeys(benchmark::State& state) {
  TypeRate(state,
           "Съешь же ещё этих мягких французских булок, да выпей чаю. The quick brown fox. ");
}
BENCHMARK(BM_TypeLayoutKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TypeRemappedKeys(benchmark::State& state) {
  // Fewer distinct characters than Xvfb has spare keys (19): after the
  // first round none needs a new symbol.
  TypeRate(state, "«—…»€†‡•™°±×÷≠≤≥∞√😀 «—…»€†‡•™°±×÷≠≤≥∞√😀 ");
}
BENCHMARK(BM_TypeRemappedKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

// More distinct characters than spare keys: keys get new symbols while the
// window may still be reading the old ones.
void BM_TypeManyRemappedKeys(benchmark::State& state) {
  TypeRate(state, "«—…»€†‡•™°±×÷≠≤≥∞√∑∏∂∫≈§¶©®😀");
}
BENCHMARK(BM_TypeManyRemappedKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
