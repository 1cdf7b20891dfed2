// Monitors as Windows reports them: EnumDisplayMonitors with GetMonitorInfoW
// (rcMonitor, rcWork); each monitor's effective DPI from GetDpiForMonitor
// (shcore, Windows 8.1 and later), else the system DPI (GetDpiForSystem,
// Windows 10, else the screen's LOGPIXELSX), else 96. The primary monitor
// (MONITORINFOF_PRIMARY, the one holding (0, 0)) comes first.
#include <windows.h>

#include "win/placement.h"
#include "win/syslib_windows.h"

namespace win {
namespace {

constexpr int kMdtEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForSystemFn = UINT(WINAPI*)();

Rect FromRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

int SystemDpi() {
  static const auto for_system =
      SystemFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
  if (for_system != nullptr) {
    if (UINT dpi = for_system(); dpi > 0) return static_cast<int>(dpi);
  }
  int dpi = 0;
  if (HDC screen = ::GetDC(nullptr)) {
    dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : kBaseDpi;
}

int MonitorDpi(HMONITOR monitor) {
  static const auto for_monitor =
      SystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (for_monitor != nullptr && SUCCEEDED(for_monitor(monitor, kMdtEffectiveDpi, &x, &y)) &&
      x > 0) {
    return static_cast<int>(x);
  }
  return SystemDpi();
}

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* mons = reinterpret_cast<Monitors*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  Monitor m{FromRect(info.rcMonitor), FromRect(info.rcWork), MonitorDpi(monitor)};
  if (info.dwFlags & MONITORINFOF_PRIMARY) {
    mons->insert(mons->begin(), m);
  } else {
    mons->push_back(m);
  }
  return TRUE;
}

}  // namespace

Monitors CurrentMonitors() {
  Monitors mons;
  ::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&mons));
  if (mons.empty()) {
    Rect screen{0, 0, 1920, 1080};
    mons.push_back({screen, screen, kBaseDpi});
  }
  return mons;
}

}  // namespace win
