// Synthetic keyboard input: the keys that typing sends to the window in front.
//
// A KeyInput turns text into batches of key events and sends them. Text is
// given as code points; '\n' is the Enter key and '\b' the Backspace key,
// every other code point is typed as that character. The caller (win/typing.h)
// waits between batches on its Sleeper, so the pacing is the same on every
// system and tests run it in simulated time:
//
//   auto batches = keys.Plan(U"Привет\n", std::chrono::milliseconds(15));
//   for (size_t i = 0; i < batches.size(); ++i) {
//     keys.Prepare(i);  sleeper.Sleep(batches[i].settle);
//     keys.Send(i);     sleeper.Sleep(batches[i].pause);
//   }
//   keys.Restore();
//
// Two builders are portable and take the system through small seams, so their
// events are tested on any system:
// - Windows: KEYEVENTF_UNICODE events, one down/up pair per UTF-16 unit, at
//   most 40 events per SendInput call; Enter and Backspace as virtual keys.
// - X11: characters that some group of the keyboard layout has are typed on
//   their own keys with that group locked (the group travels in every key
//   event, so a slow window still reads them right); the others go on spare
//   keycodes remapped for the batch, which needs a settle time before the
//   keys (clients fetch the new map when told of the change). Spare keys keep
//   their symbols for later plans, and one gets a new symbol only after a
//   window taking kSlowKey a key has read what was typed on it, since a
//   window reads queued keys with the map it fetches then. CapsLock is off
//   while typing. Plan() looks at the keyboard as it is then.
//
// A KeyInput is thread-compatible: the typing code uses it under its one
// process-wide lock.
#ifndef SLOGAR_WIN_KEYINPUT_H_
#define SLOGAR_WIN_KEYINPUT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace win {

inline const base::Error kErrKeysRefused = base::Error::New("система не приняла нажатия клавиш");
inline const base::Error kErrNoKeyboard = base::Error::New("нет доступа к клавиатуре");

// Windows virtual-key codes the typing code names.
inline constexpr uint32_t kVkBack = 8;
inline constexpr uint32_t kVkReturn = 13;
inline constexpr uint32_t kVkShift = 16;
inline constexpr uint32_t kVkControl = 17;
inline constexpr uint32_t kVkMenu = 18;
inline constexpr uint32_t kVkC = 'C';
inline constexpr uint32_t kVkV = 'V';

struct KeyBatch {
  std::u32string keys;                  // what the batch types
  std::chrono::milliseconds settle{0};  // wait after Prepare(), before Send()
  std::chrono::milliseconds pause{0};   // wait after Send()
};

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Whether the user holds Ctrl, Alt, Shift or the logo key now, or the key
  // `also` (a Windows virtual-key code; 0 for none).
  virtual bool Held(uint32_t also) = 0;
  // Cuts `keys` into batches, each followed by `pause`, and keeps the plan
  // for Prepare() and Send().
  virtual std::vector<KeyBatch> Plan(std::u32string_view keys, std::chrono::milliseconds pause) = 0;
  // Readies the keyboard for batch `i` of the last plan (layout group, spare
  // keys, CapsLock).
  virtual base::Error Prepare(size_t i) = 0;
  // Sends the keys of batch `i`.
  virtual base::Error Send(size_t i) = 0;
  // Puts back what the batches changed: layout group, CapsLock, spare keys.
  virtual void Restore() = 0;
  // Ctrl plus the key of virtual-key code `vk` ('V', 'C'): one press.
  virtual base::Error Chord(uint32_t vk) = 0;
};

// --- Windows events --------------------------------------------------------

inline constexpr uint32_t kKeyUp = 2;       // KEYEVENTF_KEYUP
inline constexpr uint32_t kKeyUnicode = 4;  // KEYEVENTF_UNICODE
inline constexpr size_t kWinBatchEvents = 40;

// One INPUT_KEYBOARD record: a virtual key, or with kKeyUnicode a UTF-16
// unit in `scan`.
struct WinKey {
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;
  bool operator==(const WinKey&) const = default;
};

// The events that type `keys`: a down/up pair per UTF-16 unit, Enter for
// '\n', Backspace for '\b'.
std::vector<WinKey> WinKeysFor(std::u32string_view keys);

struct WinSeams {
  // Sends the events in one call (SendInput); false when refused.
  std::function<bool(std::span<const WinKey> events)> send;
  // Whether the key of virtual-key code `vk` is down (GetAsyncKeyState).
  std::function<bool(uint32_t vk)> down;
};
std::unique_ptr<KeyInput> NewWinKeyInput(WinSeams seams);

// --- X11 events ------------------------------------------------------------

// The X keyboard as the X11 builder sees it.
class XKeyboard {
 public:
  struct Key {
    uint32_t keycode = 0;
    int group = 0;       // 0-based layout group
    bool shift = false;  // the character is on the Shift level
  };
  virtual ~XKeyboard() = default;
  // Reads the keyboard's layout again (before Find() and SpareKeycodes()).
  virtual void Refresh() = 0;
  // The keysym of a code point ('\n' Return, '\b' BackSpace); 0 for none.
  virtual uint32_t Keysym(char32_t cp) = 0;
  // A key that gives `keysym` at level 1 or 2 of some group, the group
  // `prefer` first.
  virtual std::optional<Key> Find(uint32_t keysym, int prefer) = 0;
  // Keycodes that carry no symbol, free for remapping.
  virtual std::vector<uint32_t> SpareKeycodes() = 0;
  virtual int Group() = 0;
  virtual void LockGroup(int group) = 0;
  virtual bool CapsLock() = 0;
  virtual void SetCapsLock(bool on) = 0;
  // Gives `keycode` the symbol `keysym` on every level (0: none again).
  virtual void Remap(uint32_t keycode, uint32_t keysym) = 0;
  // Presses (down) or releases a key by XTest.
  virtual void Press(uint32_t keycode, bool down) = 0;
  virtual uint32_t ShiftKeycode() = 0;
  virtual uint32_t ControlKeycode() = 0;
  // Whether Ctrl, Alt, Shift or Super, or the key of `also` (a virtual-key
  // code, 0 none), is down now (XQueryKeymap).
  virtual bool Held(uint32_t also) = 0;
  // Sends everything queued and waits until the server has it; false when
  // the server is gone.
  virtual bool Sync() = 0;
};

// Time for clients to take a remapped keyboard before its keys arrive (5 ms
// lost characters in a busy window).
inline constexpr std::chrono::milliseconds kRemapSettle{20};
// A spare keycode gets a new symbol only after a window that takes this long
// a key has read the keys typed on it before.
inline constexpr std::chrono::milliseconds kSlowKey{20};
// Characters per batch on the layout's own keys.
inline constexpr size_t kXBatchKeys = 40;

std::unique_ptr<KeyInput> NewXKeyInput(XKeyboard& keyboard);

// The desktop's keyboard: SendInput on Windows, XTest on the X display of
// DISPLAY on Linux (nullptr with kErrNoKeyboard when there is none).
std::unique_ptr<KeyInput> NewSystemKeyInput(base::Error* err);

}  // namespace win

#endif  // SLOGAR_WIN_KEYINPUT_H_
