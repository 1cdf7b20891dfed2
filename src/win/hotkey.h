// Global hotkey combinations: their bits and their readable form.
//
// A combination is a set of modifier bits (the values of the `hotkey_mods`
// and `caption_hotkey_mods` settings) and a Windows virtual-key code (the
// `hotkey_vk` settings), on every system:
//
//   win::HotkeyText(win::kModCtrl, 32)              // "Ctrl+Space"
//   win::HotkeyText(win::kModCtrl | win::kModAlt, 80)  // "Ctrl+Alt+P"
//
// Thread-safe, pure.
#ifndef SLOGAR_WIN_HOTKEY_H_
#define SLOGAR_WIN_HOTKEY_H_

#include <cstdint>
#include <string>

namespace win {

inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModCtrl = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModWin = 8;

// The combination as shown in messages and on the pages: the set modifiers in
// the order Ctrl, Alt, Shift, Win, then the key's name, joined with "+".
// Keys without a name of their own are "#" and their decimal code.
std::string HotkeyText(uint32_t mods, uint32_t key);

}  // namespace win

#endif  // SLOGAR_WIN_HOTKEY_H_
