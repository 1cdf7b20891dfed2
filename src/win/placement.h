// Window placement: monitors, centring, and the remembered position of each
// window kind.
//
// Everything here except Monitors() is a pure function over a list of
// monitors (whole rectangle, work area, DPI), so the rules are tested with
// tables and the window host only feeds in what its toolkit reports:
//
//   win::Monitors mons = win::CurrentMonitors();
//   win::Rect r = win::CenterOverMain(mons, main, win::kBaseDpi, 600, 560, frame);
//   if (auto p = win::RestorePlace("brain", store, mons); p.restored) apply(p.place);
//   if (win::TrackPlace(win::PlaceEvent::kMoveEnded, visible, &was_max))
//     win::SavePlace("brain", placement_now, store);
//
// Thread rule: the functions are thread-safe; CurrentMonitors() asks the
// toolkit and runs on the UI thread only.
//
// Linux backend: GDK monitors (gdk_display_get_monitor: geometry, workarea),
// the primary first, each at 96 DPI because GDK works in application pixels
// that its scale factor maps to the device (so GTK windows need no scaling
// here, and their frame function returns the client size); without a display
// one monitor of 1920 × 1080 at 96 DPI. Windows backend: the display
// monitors, each at its effective DPI, the primary first. A Windows window
// feeds these rules from GetWindowPlacement (and applies them with
// SetWindowPlacement and SetWindowPos), its frame function being
// AdjustWindowRectExForDpi (else AdjustWindowRectEx).
#ifndef SLOGAR_WIN_PLACEMENT_H_
#define SLOGAR_WIN_PLACEMENT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win {

inline constexpr int kBaseDpi = 96;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect rect;  // the whole monitor
  Rect work;  // without task bars and panels
  int dpi = kBaseDpi;
};

// The primary monitor comes first.
using Monitors = std::vector<Monitor>;

// The monitors as the system reports them now (see the header comment).
Monitors CurrentMonitors();

// The monitor holding the point, else the nearest one (the first on a tie).
// The list must not be empty.
const Monitor& NearestMonitor(const Monitors& mons, int32_t x, int32_t y);

// Whether a window (x, y, w, h) is usable: at least 100 × 80 and overlapping
// some monitor.
bool OnScreen(const Monitors& mons, int32_t x, int32_t y, int32_t w, int32_t h);

// A window's remembered placement: its normal (restored) rectangle and
// whether it is maximised.
struct Place {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool max = false;
  bool operator==(const Place&) const = default;
};

// How the system shows a window, for the maximised rule.
enum class ShowState { kNormal, kMaximized, kMinimized };

// A window counts as maximised when it is, or when it is minimised and will
// come back maximised.
bool IsMaximized(ShowState show, bool restores_maximized);

// What GetPlacement reads: the normal rectangle (left, top, right, bottom)
// and the maximised rule. Empty when the rectangle is empty or inverted.
std::optional<Place> PlaceFrom(const Rect& normal, ShowState show, bool restores_maximized);

// Where placements are kept (the "windows" map of the configuration). Save
// writes the configuration at once.
class PlaceStore {
 public:
  virtual ~PlaceStore() = default;
  virtual std::optional<Place> Load(const std::string& kind) = 0;
  virtual void Save(const std::string& kind, const Place& place) = 0;
};

// Stores `now` for the kind when it was read and differs from what is kept.
// Returns whether it wrote.
bool SavePlace(const std::string& kind, const std::optional<Place>& now, PlaceStore& store);

struct Restored {
  bool max = false;       // the stored maximised flag
  bool restored = false;  // `place` is to be applied; else default position
  Place place;
};
// The stored placement for the kind, unless there is none or it is smaller
// than 100 × 80 or off every monitor.
Restored RestorePlace(const std::string& kind, PlaceStore& store, const Monitors& mons);

// The window events placement memory listens to.
enum class PlaceEvent {
  kMaximized,  // the window became maximised (WM_SIZE SIZE_MAXIMIZED)
  kRestored,   // the window became normal (WM_SIZE SIZE_RESTORED)
  kClose,      // the user asked to close it (WM_CLOSE)
  kMoveEnded,  // a move or resize by the user ended (WM_EXITSIZEMOVE)
  kOther,
};
// Whether to SavePlace now; a change of the maximised state updates
// *was_max. A close saves only a visible window.
bool TrackPlace(PlaceEvent event, bool visible, bool* was_max);

// The page zoom: the "zoom" setting / 100 when it lies in 50…300, else 1.
double Zoom(int zoom_setting);

struct Size {
  int32_t w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
// A dialog's logical size, enlarged by the zoom up to 1.3 times (truncated).
Size EnlargeForZoom(Size logical, double zoom);

// The outer size of a window whose client area is w × h pixels at `dpi`.
using FrameFn = std::function<Size(int32_t w, int32_t h, int dpi)>;

// The main window as centring sees it.
struct MainWindow {
  Rect rect;
  int dpi = kBaseDpi;
  bool shown = false;  // visible and not minimised
};

// Where a dialog of logical size w × h goes: centred over the shown main
// window (else in the primary work area) at the main window's DPI (else
// `system_dpi`); when the centre lies on a monitor of another DPI the size is
// recomputed there with the centre kept; then pushed into the work area of
// the monitor at its top-left corner.
Rect CenterOverMain(const Monitors& mons, const MainWindow* main, int system_dpi, Size logical,
                    const FrameFn& frame);

// The main window's first rectangle: a 560 × 700 client at `system_dpi`,
// centred in the primary work area.
Rect DefaultMainRect(const Monitors& mons, int system_dpi, const FrameFn& frame);

// The smallest clients the user may shrink windows to (at 96 DPI).
inline constexpr Size kMainMinClient{480, 560};
inline constexpr Size kDialogMinClient{420, 300};

// What closing the main window does.
enum class CloseAction {
  kDestroy,  // the program is quitting: let the window go
  kHide,     // keep running in the notification area
  kQuit,     // begin quitting
};
CloseAction MainCloseAction(bool quitting, bool tray_setting, bool tray_icon_exists);

}  // namespace win

#endif  // SLOGAR_WIN_PLACEMENT_H_
