// The Windows keyboard: SendInput with INPUT_KEYBOARD records (40 bytes on
// 64-bit Windows, passed with that size), GetAsyncKeyState for held keys.
#include <windows.h>

#include <vector>

#include "win/keyinput.h"

namespace win {

std::unique_ptr<KeyInput> NewSystemKeyInput(base::Error* /*err*/) {
  WinSeams seams;
  seams.send = [](std::span<const WinKey> events) {
    std::vector<INPUT> inputs(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      inputs[i].type = INPUT_KEYBOARD;
      inputs[i].ki.wVk = events[i].vk;
      inputs[i].ki.wScan = events[i].scan;
      inputs[i].ki.dwFlags = events[i].flags;
      inputs[i].ki.time = 0;
      inputs[i].ki.dwExtraInfo = 0;
    }
    const UINT n = static_cast<UINT>(inputs.size());
    return n == 0 || ::SendInput(n, inputs.data(), sizeof(INPUT)) == n;
  };
  seams.down = [](uint32_t vk) { return (::GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0; };
  return NewWinKeyInput(std::move(seams));
}

}  // namespace win
