/*
 * Turns a registration into a grab and filters what the grab reports before the caller hears it.
 * Register wraps the caller's callbacks in closures, hands them to the grab function and keeps the
 * result under its id; erasing that entry is what releases the combination. The presses of every
 * id go through one debounce. mu_ orders changes to the grabs and is not taken by the closures.
 */
#include "win/hotkey.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace win {
namespace {

std::string KeyName(uint32_t key) {
  switch (key) {
    case 32:
      return "Space";
    case 45:
      return "Insert";
    case 36:
      return "Home";
    case 35:
      return "End";
    case 33:
      return "PageUp";
    case 34:
      return "PageDown";
    case 46:
      return "Delete";
    case 145:
      return "ScrollLock";
    case 19:
      return "Pause";
    case 192:
      return "`";
    default:
      break;
  }
  if (key >= 112 && key <= 123) return "F" + std::to_string(key - 111);
  // Codes of digits and capital letters equal their ASCII values: 80 is "P", while 97 falls
  // through to "#97".
  if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
    return std::string(1, static_cast<char>(key));
  return "#" + std::to_string(key);
}

}  // namespace

std::string HotkeyText(uint32_t mods, uint32_t key) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kOrder[] = {{kModCtrl, "Ctrl"}, {kModAlt, "Alt"}, {kModShift, "Shift"}, {kModWin, "Win"}};
  std::string text;
  for (const auto& m : kOrder) {
    if (mods & m.bit) text += std::string(m.name) + "+";
  }
  return text + KeyName(key);
}

HotkeySeat HotkeySeatOf(const char* wayland_display, const char* session_type,
                        const char* display) {
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  // Tested before DISPLAY, which XWayland sets in a Wayland session too.
  if (set(wayland_display) ||
      (session_type != nullptr && std::strcmp(session_type, "wayland") == 0))
    return HotkeySeat::kWayland;
  return set(display) ? HotkeySeat::kAvailable : HotkeySeat::kNoDisplay;
}

bool HotkeyDebounce::Accept() {
  std::lock_guard lock(mu_);
  const auto now = clock_->Now();
  // A dropped press leaves last_ alone, so it does not prolong the wait: of presses at 0, 300 and
  // 600 ms the first and third count.
  if (last_ && now - *last_ < kHotkeyDebounce) return false;
  last_ = now;
  return true;
}

std::unique_ptr<Hotkeys> Hotkeys::New(Options options) {
  return std::unique_ptr<Hotkeys>(new Hotkeys(std::move(options)));
}

Hotkeys::Hotkeys(Options options)
    : o_(std::move(options)), debounce_(o_.clock ? o_.clock : &base::SystemClock()) {
  if (!o_.grab) o_.grab = SystemGrab;
}

Hotkeys::~Hotkeys() {
  std::lock_guard lock(mu_);
  grabs_.clear();
}

base::Error Hotkeys::Register(int id, uint32_t mods, uint32_t key, std::function<void()> on_press,
                              std::function<void()> on_release) {
  std::lock_guard lock(mu_);
  // Goes first so that registering the same combination again does not meet its own old grab; an
  // error below therefore leaves the id empty. An X11 grab joins its thread here with mu_ held, so
  // a callback that called Register would deadlock.
  grabs_.erase(id);
  if ((mods & ~kModAll) != 0) return kErrHotkeyMods;
  // A press the debounce dropped has its release dropped with it.
  auto held = std::make_shared<std::atomic<bool>>(false);
  HotkeyEvents events;
  events.press = [this, held, on_press = std::move(on_press)] {
    if (!debounce_.Accept()) return;
    held->store(true);
    if (on_press) on_press();
  };
  events.release = [held, on_release = std::move(on_release)] {
    // exchange clears the flag, so a second release of one hold does nothing.
    if (held->exchange(false) && on_release) on_release();
  };
  events.gone = [this] {
    std::call_once(gone_once_, [this] {
      if (o_.on_gone) o_.on_gone();
    });
  };
  std::unique_ptr<HotkeyGrab> grab;
  if (base::Error err = o_.grab(mods, key, std::move(events), &grab)) return err;
  grabs_[id] = std::move(grab);
  return {};
}

void Hotkeys::Unregister(int id) {
  std::lock_guard lock(mu_);
  grabs_.erase(id);
}

}  // namespace win
