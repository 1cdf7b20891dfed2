#include "win/placement.h"

#include <gtest/gtest.h>

#include <map>

#include "win/system.h"

namespace win {
namespace {

// A: 1920 × 1080 at 96 DPI with a 40 px panel below; B to its right at 144 DPI.
const Monitors kTwo = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
    {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 144},
};

// A frame that grows with the DPI, as real title bars do.
Size Frame(int32_t w, int32_t h, int dpi) { return {w + 16 * dpi / 96, h + 39 * dpi / 96}; }

class CountingStore : public PlaceStore {
 public:
  std::optional<Place> Load(const std::string& kind) override {
    auto it = places.find(kind);
    if (it == places.end()) return std::nullopt;
    return it->second;
  }
  void Save(const std::string& kind, const Place& place) override {
    places[kind] = place;
    ++writes;
  }
  std::map<std::string, Place> places;
  int writes = 0;
};

TEST(PlacementTest, OnScreen) {
  struct Case {
    int32_t x, y, w, h;
    bool want;
  } cases[] = {
      {100, 100, 99, 500, false},     // too narrow, whatever the position
      {100, 100, 500, 79, false},     // too low
      {100, 100, 100, 80, true},      // the smallest usable window
      {-500, -500, 400, 400, false},  // entirely outside
      {-300, 100, 400, 400, true},    // partly on A
      {1800, 100, 400, 400, true},    // across A and B
      {3840, 0, 400, 400, false},     // touches B's edge only
      {5000, 5000, 800, 600, false},  // a monitor no longer attached
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(OnScreen(kTwo, c.x, c.y, c.w, c.h), c.want);
  }
}

TEST(PlacementTest, MaximisedRuleAndPlaceFrom) {
  struct Case {
    ShowState show;
    bool restores_max, want;
  } cases[] = {
      {ShowState::kNormal, true, false},
      {ShowState::kMaximized, false, true},
      {ShowState::kMinimized, true, true},  // minimised from maximised
      {ShowState::kMinimized, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.show) * 10 + c.restores_max);
    EXPECT_EQ(IsMaximized(c.show, c.restores_max), c.want);
  }
  EXPECT_EQ(PlaceFrom({10, 20, 610, 720}, ShowState::kMinimized, true),
            (Place{10, 20, 600, 700, true}));
  EXPECT_EQ(PlaceFrom({10, 20, 10, 720}, ShowState::kNormal, false), std::nullopt);
  EXPECT_EQ(PlaceFrom({10, 720, 610, 20}, ShowState::kNormal, false), std::nullopt);
}

TEST(PlacementTest, ZoomAndDialogEnlargement) {
  struct Case {
    int setting;
    double zoom;
    Size dialog;  // a 600 × 560 dialog
  } cases[] = {
      {250, 2.5, {780, 728}},  // enlarged by 1.3, not 2.5
      {120, 1.2, {720, 672}}, {100, 1.0, {600, 560}}, {50, 0.5, {600, 560}},  // never shrunk
      {300, 3.0, {780, 728}}, {40, 1.0, {600, 560}},  {400, 1.0, {600, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_DOUBLE_EQ(Zoom(c.setting), c.zoom);
    EXPECT_EQ(EnlargeForZoom({600, 560}, Zoom(c.setting)), c.dialog);
  }
}

TEST(PlacementTest, CenterOverMain) {
  struct Case {
    const char* name;
    std::optional<MainWindow> main;
    Rect want;
  } cases[] = {
      {"over the main window", MainWindow{{100, 100, 900, 900}, 96, true}, {192, 200, 808, 799}},
      {"no main window: primary work area", std::nullopt, {652, 220, 1268, 819}},
      // Sized at the hidden main window's 144 DPI, then again at A's 96 DPI
      // around the same centre.
      {"hidden main window", MainWindow{{2000, 100, 2800, 900}, 144, false}, {652, 220, 1268, 819}},
      {"over a main window on B",
       MainWindow{{2000, 100, 3000, 1000}, 144, true},
       {2038, 101, 2962, 999}},
      // The centre falls on B: resized at 144 DPI, then pushed back into the
      // work area of A, where its top-left corner is.
      {"centre on the other monitor",
       MainWindow{{1700, 100, 2500, 900}, 96, true},
       {996, 51, 1920, 949}},
      {"clamped right and bottom",
       MainWindow{{1500, 800, 2000, 1300}, 96, true},
       {1304, 441, 1920, 1040}},
      {"clamped left and top", MainWindow{{-400, -300, 100, 200}, 96, true}, {0, 0, 616, 599}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MainWindow* main = c.main ? &*c.main : nullptr;
    EXPECT_EQ(CenterOverMain(kTwo, main, 96, {600, 560}, Frame), c.want);
  }
}

TEST(PlacementTest, ADpiChangeKeepsTheCentre) {
  MainWindow main{{1000, 100, 3800, 900}, 96, true};  // mostly on B, still at A's DPI
  Rect r = CenterOverMain(kTwo, &main, 96, {300, 200}, Frame);
  EXPECT_EQ(r.width(), 450 + 24);  // sized for B's 144 DPI
  EXPECT_EQ(r.height(), 300 + 58);
  EXPECT_NEAR(r.left + r.width() / 2, 2400, 1);  // where the 96 DPI box was centred
  EXPECT_NEAR(r.top + r.height() / 2, 499, 1);
}

TEST(PlacementTest, DefaultMainRectIsCentredInThePrimaryWorkArea) {
  EXPECT_EQ(DefaultMainRect(kTwo, 96, Frame), (Rect{672, 150, 1248, 889}));
}

TEST(PlacementTest, SaveWritesOnlyChangesAndRestoreIgnoresUnusablePlaces) {
  CountingStore store;
  Place p{100, 100, 600, 500, false};
  EXPECT_FALSE(SavePlace("main", std::nullopt, store));  // placement unreadable
  EXPECT_TRUE(SavePlace("main", p, store));
  EXPECT_FALSE(SavePlace("main", p, store));  // unchanged: no write
  p.max = true;
  EXPECT_TRUE(SavePlace("main", p, store));
  EXPECT_EQ(store.writes, 2);

  store.places["tiny"] = {100, 100, 99, 500, false};
  store.places["gone"] = {5000, 5000, 800, 600, true};  // its monitor was unplugged
  struct Case {
    const char* kind;
    bool max, restored;
  } cases[] = {
      {"main", true, true}, {"brain", false, false}, {"tiny", false, false}, {"gone", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Restored r = RestorePlace(c.kind, store, kTwo);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(r.restored, c.restored);
    if (c.restored) {
      EXPECT_EQ(r.place, store.places[c.kind]);
    }
  }
  EXPECT_EQ(store.writes, 2);  // restoring never writes
}

TEST(PlacementTest, TrackPlace) {
  struct Step {
    PlaceEvent event;
    bool visible, save, was_max_after;
  } steps[] = {
      {PlaceEvent::kRestored, true, false, false},  // no change of state
      {PlaceEvent::kMaximized, true, true, true},  {PlaceEvent::kMaximized, true, false, true},
      {PlaceEvent::kRestored, true, true, false},  {PlaceEvent::kClose, true, true, false},
      {PlaceEvent::kClose, false, false, false},  // closing a hidden window
      {PlaceEvent::kMoveEnded, true, true, false}, {PlaceEvent::kOther, true, false, false},
  };
  bool was_max = false;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(TrackPlace(s.event, s.visible, &was_max), s.save);
    EXPECT_EQ(was_max, s.was_max_after);
  }
}

TEST(PlacementTest, MainCloseAction) {
  struct Case {
    bool quitting, tray_setting, tray_icon;
    CloseAction want;
  } cases[] = {
      {true, true, true, CloseAction::kDestroy},
      {false, true, true, CloseAction::kHide},
      {false, true, false, CloseAction::kQuit},  // no icon to come back from
      {false, false, true, CloseAction::kQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quitting * 100 + c.tray_setting * 10 + c.tray_icon);
    EXPECT_EQ(MainCloseAction(c.quitting, c.tray_setting, c.tray_icon), c.want);
  }
}

TEST(PlacementTest, HeadlessMonitorIsFullHdAt96Dpi) {
  if (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display is there";
  Monitors mons = CurrentMonitors();
  ASSERT_EQ(mons.size(), 1u);
  EXPECT_EQ(mons[0].rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(mons[0].work, mons[0].rect);
  EXPECT_EQ(mons[0].dpi, 96);
}

}  // namespace
}  // namespace win
