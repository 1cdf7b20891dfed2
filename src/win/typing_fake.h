// FakeDesk: a simulated desktop for the typing code's tests: windows that
// take keys and paste or copy after a lag, a clipboard with an owner's
// notices, and a keyboard, all in the simulated time of a base::Clock.
//
//   base::FakeClock clock; clock.set_auto_advance(true);
//   win::FakeDesk desk(clock);
//   win::Window w = desk.AddWindow({.title = "Блокнот", .client = 7, .paste_lag = 400ms});
//   win::Typer typer(desk.keys(), desk.owner(), desk.windows(), clock, clock, log);
//   typer.TypeText(w, "привет");
//   EXPECT_EQ(desk.Typed(w), "привет");
//
// Scheduled events (a window's read, another program's copy) happen when the
// simulated time has passed them and any fake is called. Thread-safe.
#ifndef SLOGAR_WIN_TYPING_FAKE_H_
#define SLOGAR_WIN_TYPING_FAKE_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "win/foreground.h"
#include "win/keyinput.h"
#include "win/typing.h"

namespace win {

// The text format of the fake clipboard.
inline constexpr char kFakeTextFormat[] = "text/plain;charset=utf-8";

struct FakeWindowTraits {
  std::string title{};
  std::string class_name = "Gedit";
  uint64_t client = 0;
  // How long after Ctrl+V the window reads the clipboard; negative: never.
  std::chrono::milliseconds paste_lag{0};
  // How long after Ctrl+C it puts its selection on the clipboard; negative:
  // never.
  std::chrono::milliseconds copy_lag{0};
  std::string selection{};
  bool raisable = true;
};

class FakeDesk {
 public:
  explicit FakeDesk(base::Clock& clock);
  ~FakeDesk();

  KeyInput& keys();
  ClipboardOwner& owner();
  DesktopWindows& windows();

  // A new window, put in front.
  Window AddWindow(FakeWindowTraits traits);
  void SetActive(Window w);
  // Everything the window has received: typed keys ('\b' erases a
  // character) and pasted text, in order.
  std::string Typed(Window w);
  // The clipboard's content now.
  ClipContent Content();
  // Another program (a user's copy) takes the clipboard with `content`
  // `after` from now.
  void CopyLater(ClipContent content, std::chrono::milliseconds after);
  // A clipboard manager (client `client`) that reads every new offer at once.
  void AddManager(uint64_t client);
  // Holds the modifiers down until `until` from now.
  void HoldModifiers(std::chrono::milliseconds until);
  // Every key batch sent, and each chord's virtual key.
  std::vector<std::u32string> batches();
  std::vector<uint32_t> chords();
  // Snapshots taken.
  int snapshots();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<KeyInput> keys_;
  std::unique_ptr<ClipboardOwner> owner_;
  std::unique_ptr<DesktopWindows> windows_;
};

ClipContent FakeText(const std::string& text);

}  // namespace win

#endif  // SLOGAR_WIN_TYPING_FAKE_H_
