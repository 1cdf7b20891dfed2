#include "win/hotkey.h"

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

}  // namespace win
