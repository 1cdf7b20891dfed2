// Global hotkeys: combinations that reach the program whichever window has
// the keyboard, their readable form, and whether this session allows them.
//
// A combination is a set of modifier bits (the values of the `hotkey_mods`
// and `caption_hotkey_mods` settings) and a Windows virtual-key code (the
// `hotkey_vk` settings), on every system:
//
//   win::HotkeyText(win::kModCtrl, 32)              // "Ctrl+Space"
//   win::HotkeyText(win::kModCtrl | win::kModAlt, 80)  // "Ctrl+Alt+P"
//
//   std::unique_ptr<win::Hotkeys> keys = win::Hotkeys::New({});
//   base::Error err = keys->Register(1, win::kModCtrl, 32, [] { Post(Toggle); },
//                                    [] { Post(Released); });
//   if (err.Is(win::kErrHotkeyTaken)) ...
//
// Each registered hotkey has a thread of its own (X11: with its own
// connection to the display; Windows: a message loop for RegisterHotKey). A
// held key gives one press and, when it is let go, one release. Presses of
// all hotkeys of one Hotkeys closer together than 400 ms are taken as one: the
// later ones, and their releases, are dropped.
//
// Thread rule: HotkeyText, HotkeySeatOf and HotkeySupport are thread-safe
// and pure (HotkeySupport reads the environment). Hotkeys and HotkeyDebounce
// are thread-safe; their callbacks run on the hotkey's own thread and must
// only post (they must not call Register or Unregister).
#ifndef SLOGAR_WIN_HOTKEY_H_
#define SLOGAR_WIN_HOTKEY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace win {

inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModCtrl = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModWin = 8;
inline constexpr uint32_t kModAll = kModAlt | kModCtrl | kModShift | kModWin;
// Esc, the overlay's stop key (no modifiers).
inline constexpr uint32_t kKeyEsc = 27;
// The shortest time between two presses that both count.
inline constexpr std::chrono::milliseconds kHotkeyDebounce{400};

inline const base::Error kErrHotkeyTaken = base::Error::New("сочетание занято другой программой");
inline const base::Error kErrHotkeyKey =
    base::Error::New("сочетание не регистрируется: клавиша недоступна");
inline const base::Error kErrHotkeyMods =
    base::Error::New("сочетание не регистрируется: неизвестный модификатор");
inline const base::Error kErrHotkeyDisplay =
    base::Error::New("сочетание не регистрируется: нет связи с дисплеем");

// The combination as shown in messages and on the pages: the set modifiers in
// the order Ctrl, Alt, Shift, Win, then the key's name, joined with "+".
// Keys without a name of their own are "#" and their decimal code.
std::string HotkeyText(uint32_t mods, uint32_t key);

// Whether this desktop session lets a program catch keys meant for others.
enum class HotkeySeat {
  kAvailable,
  kWayland,    // a Wayland session: other programs' keys never reach us
  kNoDisplay,  // no graphical session at all
};
// The seat from the environment's values (null: unset): WAYLAND_DISPLAY set,
// or XDG_SESSION_TYPE "wayland", is Wayland; else DISPLAY set is X11.
HotkeySeat HotkeySeatOf(const char* wayland_display, const char* session_type, const char* display);
// This process's seat: HotkeySeatOf of the environment on Linux; always
// available on Windows.
HotkeySeat HotkeySupport();

// Accepts a press when at least kHotkeyDebounce has passed since the last
// accepted one (or there was none); an accepted press is remembered.
class HotkeyDebounce {
 public:
  explicit HotkeyDebounce(base::Clock* clock) : clock_(clock) {}
  bool Accept();

 private:
  base::Clock* const clock_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // guarded by mu_
};

// What a system's grab reports: one press per hold, one release when it
// ends, and the loss of the display (after which the grab is dead).
struct HotkeyEvents {
  std::function<void()> press;
  std::function<void()> release;
  std::function<void()> gone;
};
// One combination held by the system; the destructor releases it and ends
// its thread.
class HotkeyGrab {
 public:
  virtual ~HotkeyGrab() = default;
};
// Takes the combination (modifiers within kModAll); blocks until the system
// has taken it or refused.
using GrabFn = std::function<base::Error(uint32_t mods, uint32_t key, HotkeyEvents events,
                                         std::unique_ptr<HotkeyGrab>* out)>;
// The system's grab: X11 (XGrabKey) on Linux, RegisterHotKey on Windows.
base::Error SystemGrab(uint32_t mods, uint32_t key, HotkeyEvents events,
                       std::unique_ptr<HotkeyGrab>* out);

class Hotkeys {
 public:
  struct Options {
    base::Clock* clock = nullptr;  // null: the system's
    GrabFn grab{};                 // null: SystemGrab
    // The display went away: every hotkey is dead (called once per
    // Hotkeys, on a hotkey thread).
    std::function<void()> on_gone{};
  };
  static std::unique_ptr<Hotkeys> New(Options options);
  // Unregisters every hotkey.
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Registers the combination under `id`, first unregistering what `id` held.
  // `on_release` may be null. Errors: kErrHotkeyMods (bits above kModAll),
  // kErrHotkeyKey (a key the system cannot grab), kErrHotkeyTaken (another
  // program holds it), or the system's own.
  base::Error Register(int id, uint32_t mods, uint32_t key, std::function<void()> on_press,
                       std::function<void()> on_release);
  // Releases `id`; nothing when it holds no hotkey.
  void Unregister(int id);

 private:
  explicit Hotkeys(Options options);

  Options o_;
  HotkeyDebounce debounce_;
  std::once_flag gone_once_;
  std::mutex mu_;                                     // Register and Unregister one at a time
  std::map<int, std::unique_ptr<HotkeyGrab>> grabs_;  // guarded by mu_
};

}  // namespace win

#endif  // SLOGAR_WIN_HOTKEY_H_
