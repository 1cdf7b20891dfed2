// From the dictation hotkey to the first captured block, on an X display and
// a running sound server (the test script's private PulseAudio, or a
// desktop's):
//
//   xvfb-run -a -s -noreset hotkey_bench [--presses 30]
//
// Each round presses Ctrl+Space through XTest on the bench's own connection
// (t0, as the request is sent), the grab's press reaches its
// handler (t1), which starts the default microphone as a recording's start
// does, and the first block reaches the capture handler (t2). The key is
// let go, the capture stopped, and the next round waits out the debounce.
// Prints the median and 95th percentile of t1 − t0 and t2 − t0 in ms.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/capture.h"
#include "win/hotkey.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One round's moments, written by the hotkey's and the capture's threads.
struct Round {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> pressed, first_block;  // guarded by mu
  std::unique_ptr<win::AudioIn> capture;                  // made by the press
};

}  // namespace

int main(int argc, char** argv) {
  int presses = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--presses") == 0)
      std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), presses);
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode space = XKeysymToKeycode(display, XK_space);

  Round round;
  auto keys = win::Hotkeys::New({});
  base::Error err = keys->Register(
      1, win::kModCtrl, 32,
      [&round] {
        {
          std::lock_guard lock(round.mu);
          round.pressed = Clock::now();
        }
        round.capture = core::NewCapture(core::CaptureSource::kMic, -1, [&round](auto) {
          std::lock_guard lock(round.mu);
          if (!round.first_block) round.first_block = Clock::now();
          round.cv.notify_all();
        });
        if (base::Error e = round.capture->Start())
          std::fprintf(stderr, "capture: %s\n", e.text().c_str());
      },
      nullptr);
  if (err) {
    std::fprintf(stderr, "hotkey: %s\n", err.text().c_str());
    return 1;
  }

  std::vector<double> to_press, to_block;
  for (int i = 0; i < presses; ++i) {
    const Clock::time_point t0 = Clock::now();
    XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XSync(display, False);
    {
      std::unique_lock lock(round.mu);
      if (!round.cv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return round.first_block.has_value(); })) {
        std::fprintf(stderr, "round %d: no block within 5 s\n", i);
      } else {
        to_press.push_back(Ms(*round.pressed - t0));
        to_block.push_back(Ms(*round.first_block - t0));
      }
      round.pressed.reset();
      round.first_block.reset();
    }
    XTestFakeKeyEvent(display, space, False, CurrentTime);
    XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
    XSync(display, False);
    if (round.capture) round.capture->Stop();
    round.capture.reset();
    std::this_thread::sleep_for(win::kHotkeyDebounce + std::chrono::milliseconds(20));
  }
  keys.reset();
  XCloseDisplay(display);
  std::printf("rounds %zu of %d\n", to_block.size(), presses);
  std::printf("hotkey -> press      median %.1f ms, p95 %.1f ms\n", Percentile(to_press, 0.5),
              Percentile(to_press, 0.95));
  std::printf("hotkey -> first block median %.1f ms, p95 %.1f ms\n", Percentile(to_block, 0.5),
              Percentile(to_block, 0.95));
  return to_block.size() == static_cast<size_t>(presses) ? 0 : 1;
}
