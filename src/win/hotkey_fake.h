// Test-only: grabs for win::Hotkeys that the test presses by hand.
//
//   win::FakeGrabs grabs;
//   auto keys = win::Hotkeys::New({.clock = &clock, .grab = grabs.fn()});
//   keys->Register(1, win::kModCtrl, 32, on_press, on_release);
//   grabs.Press(0);  // the first grab made: its press, on the test's thread
//
// Thread-safe; the events run on the calling thread.
#ifndef SLOGAR_WIN_HOTKEY_FAKE_H_
#define SLOGAR_WIN_HOTKEY_FAKE_H_

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "win/hotkey.h"

namespace win {

class FakeGrabs {
 public:
  // The grab function for Hotkeys::Options.
  GrabFn fn();
  // Grabs fail with `err` from now on (none: they succeed again).
  void Refuse(base::Error err);
  // The events of the `i`-th grab made.
  void Press(size_t i);
  void Release(size_t i);
  void Gone(size_t i);
  // Grabs made and not yet released.
  int alive();
  // (modifiers, key) of every grab made.
  std::vector<std::pair<uint32_t, uint32_t>> combos();

 private:
  HotkeyEvents events(size_t i);

  std::mutex mu_;
  base::Error refuse_;                                 // guarded by mu_
  std::vector<HotkeyEvents> events_;                   // guarded by mu_
  std::vector<std::pair<uint32_t, uint32_t>> combos_;  // guarded by mu_
  int alive_ = 0;                                      // guarded by mu_
};

}  // namespace win

#endif  // SLOGAR_WIN_HOTKEY_FAKE_H_
