// The secondary windows over fake windows and the real window host: reuse,
// size by the zoom, centring, placement memory and what reaches them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "brain/chat_fake.h"
#include "core/app_testing.h"
#include "host/page_bridge_testing.h"
#include "host/window_dialogs.h"
#include "win/clipboard_fake.h"

namespace host {
namespace {

// A window that keeps what it was told.
class FakeWindow : public WebWindow {
 public:
  // Keeps a copy of the options, so tests can check the title, place and size chosen by Open().
  explicit FakeWindow(WebWindow::Options o) : options(std::move(o)) {}
  void Navigate(const std::string& url) override { urls.push_back(url); }
  void Show() override {
    visible = true;
    ++shows;
  }
  void Hide() override { visible = false; }
  bool Visible() override { return visible; }
  // Only records the request; place does not follow, so a test sets it by hand.
  void MoveTo(const win::Rect& r) override { moves.push_back(r); }
  void SetZoom(double z) override { zoom = z; }
  void SetKeepAbove(bool) override {}
  void SetDark(bool d) override { dark = d; }
  std::optional<win::Place> Placement() override { return place; }
  win::NativeWindow Native() override { return this; }
  bool Active() override { return false; }

  WebWindow::Options options;
  std::vector<std::string> urls;
  std::vector<win::Rect> moves;
  std::optional<win::Place> place;
  bool visible = false;
  int shows = 0;
  double zoom = 0;
  bool dark = false;
};

// Remembers placements in a public map, which tests fill before Start() or empty to make a kind
// look never placed.
class MemoryPlaces : public win::PlaceStore {
 public:
  std::optional<win::Place> Load(const std::string& kind) override {
    auto it = places.find(kind);
    if (it == places.end()) return std::nullopt;
    return it->second;
  }
  void Save(const std::string& kind, const win::Place& p) override { places[kind] = p; }
  std::map<std::string, win::Place> places;
};

// Answers at once with a cancel, so no test waits for a file choice.
class NoFileDialogs : public win::FileDialogs {
 public:
  void Show(const win::FileDialogRequest&, win::NativeWindow,
            std::function<void(win::FileChoice)> done) override {
    done({win::FileOutcome::kCancelled, ""});
  }
};

// One monitor whose second rectangle ends 40 pixels higher than the first. The base DPI leaves the
// sizes unscaled.
const win::Monitors kScreen = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, win::kBaseDpi}};
// Adds no border, so outer and client sizes are equal and the expected positions can be worked out
// from 600 by 460 directly.
win::Size ClientFrame(int32_t w, int32_t h, int) { return {w, h}; }

class DialogsTest : public ::testing::Test {
 protected:
  // The chat fake and the loop are declared before the rig and the bridge that use them, and
  // members are built in that order.
  DialogsTest()
      : rig_([this](core::BrainDeps& bd) { bd.chat = chat_.Fn(); }), bridge_(loop_.post()) {
    WebUIDeps d;
    d.events = &rig_.events;
    d.app = rig_.app.get();
    d.brain = rig_.real_brain.get();
    d.loop = &loop_;
    d.clock = &rig_.clock;
    d.clipboard = &clipboard_;
    d.dialogs = &file_dialogs_;
    d.shell_open = [](const std::string&) { return base::Error(); };
    ui_ = std::make_unique<WebUI>(std::move(d));
    bridge_.SetBase("http://127.0.0.1:9/");
    main_ = bridge_.NewView("main", std::make_unique<RecordingBackend>(&main_urls_));
    ui_->SetMain(main_);
  }
  ~DialogsTest() override {
    // Dialogs goes first because it holds a plain pointer to the WebUI, which in turn points into
    // the rig.
    dialogs_.reset();
    ui_.reset();
    rig_.Idle();
  }

  // Dialogs in windows (`windows`) or announced.
  void Start(bool windows) {
    DialogsDeps dd;
    dd.bridge = &bridge_;
    dd.ui = ui_.get();
    dd.places = &places_;
    dd.monitors = [] { return kScreen; };
    dd.frame = ClientFrame;
    dd.main = [this] { return main_window_; };
    if (windows) {
      dd.new_window = [this](const WebWindow::Options& o) {
        auto w = std::make_unique<FakeWindow>(o);
        // Dialogs owns the window; this pointer is good only while dialogs_ lives. The index
        // follows the order of first openings.
        windows_.push_back(w.get());
        return w;
      };
    } else {
      // new_window stays empty here, which sends Open() down its announcing branch.
      dd.announce = [this](const std::string& view, const std::string& url) {
        // What follows '#' is cut off, since it differs from one navigation to the next.
        announced_.push_back(view + " " + url.substr(0, url.find('#')));
      };
    }
    dialogs_ = std::make_unique<Dialogs>(std::move(dd));
  }

  std::shared_ptr<View> Open(const std::string& kind) {
    return dialogs_->Open(kind, "Заголовок " + kind, "settings.html?page=" + kind, {600, 460},
                          [this, kind] { closed_.push_back(kind); });
  }

  // Connects a page to `view` and answers the socket it sends on.
  std::shared_ptr<FakeSocket> Connect(const std::shared_ptr<View>& view) {
    auto socket = std::make_shared<FakeSocket>();
    // The key is the text after "&k=", three characters long, in the view's current address, so
    // the view must have navigated before this call.
    view->Opened(socket, view->url().substr(view->url().find("&k=") + 3));
    loop_.Drain();
    return socket;
  }

  brain::FakeChat chat_;
  core::testing::Rig rig_;
  ManualLoop loop_;
  win::FakeClipboard clipboard_;
  NoFileDialogs file_dialogs_;
  Bridge bridge_;
  std::unique_ptr<WebUI> ui_;
  std::vector<std::string> main_urls_;
  std::shared_ptr<View> main_;
  MemoryPlaces places_;
  // Spans 100 to 660 across, so it is 560 wide with its centre at 380.
  std::optional<win::MainWindow> main_window_ =
      win::MainWindow{{100, 100, 660, 800}, win::kBaseDpi, true};
  std::vector<FakeWindow*> windows_;
  std::vector<std::string> announced_;
  std::vector<std::string> closed_;
  std::unique_ptr<Dialogs> dialogs_;
};

TEST_F(DialogsTest, ReopeningReusesTheWindowAndReloadsItsPage) {
  Start(true);
  std::shared_ptr<View> first = Open("view");
  ASSERT_EQ(windows_.size(), 1u);
  FakeWindow* w = windows_[0];
  EXPECT_EQ(w->options.title, "Заголовок view");
  EXPECT_EQ(w->options.min_client, win::kDialogMinClient);
  EXPECT_TRUE(w->visible);
  ASSERT_EQ(w->urls.size(), 1u);

  // Hides the fake directly, without the close path, so only Open() can make it visible again.
  w->Hide();
  std::shared_ptr<View> again = Open("view");
  EXPECT_EQ(again, first);
  EXPECT_EQ(windows_.size(), 1u);
  EXPECT_EQ(w->urls.size(), 2u) << "the page loads afresh";
  EXPECT_NE(w->urls[0], w->urls[1]) << "with a new ticket";
  EXPECT_TRUE(w->visible);
  // One Show() from each Open().
  EXPECT_EQ(w->shows, 2);
}

TEST_F(DialogsTest, TheZoomEnlargesTheWindowAtMostByAThird) {
  // 250 percent becomes a zoom of 2.5, which the page gets in full while the window's growth stops
  // at 1.3.
  rig_.Configure([](core::Config& c) { c.zoom = 250; });
  // The centre is 880, leaving room for the wider dialog: 880 - 390 = 490. Over the default main
  // window its left edge would be at 380 - 390 = -10.
  main_window_ = win::MainWindow{{600, 100, 1160, 800}, win::kBaseDpi, true};
  Start(true);
  Open("view");
  const FakeWindow* w = windows_[0];
  EXPECT_DOUBLE_EQ(w->options.zoom, 2.5);
  // 600 * 1.3 = 780, and below 460 * 1.3 = 598.
  EXPECT_EQ(w->options.first.width(), 780);
  EXPECT_EQ(w->options.first.height(), 598);
  // Centred over the main window.
  EXPECT_EQ(w->options.first.left + w->options.first.width() / 2, 880);
}

TEST_F(DialogsTest, APlaceOffEveryMonitorIsCentredAndAGoodOneIsKept) {
  // Starts at 5000, far outside the 1920 by 1080 screen, while the other place lies within it.
  places_.places["view"] = {5000, 5000, 600, 460, false};
  places_.places["brain"] = {20, 30, 640, 500, true};
  Start(true);
  Open("view");
  Open("brain");
  EXPECT_FALSE(windows_[0]->options.place.has_value());
  EXPECT_EQ(windows_[0]->options.first.left, 80);  // (560 - 600) / 2 + 100
  ASSERT_TRUE(windows_[1]->options.place.has_value());
  EXPECT_EQ(*windows_[1]->options.place, (win::Place{20, 30, 640, 500, true}));
}

TEST_F(DialogsTest, ClosingHidesKeepsThePlaceAndReopeningWithoutOneCentres) {
  Start(true);
  std::shared_ptr<View> view = Open("chips");
  FakeWindow* w = windows_[0];
  auto page = Connect(view);
  // Set after opening, as if the user had moved the window; closing has to save exactly this.
  w->place = win::Place{300, 200, 600, 460, false};
  view->Received(page.get(), R"({"id":1,"method":"close","params":[]})");
  // The handler only posts the close, so the window is still visible until the loop runs.
  loop_.Drain();
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(closed_, std::vector<std::string>({"chips"}));
  ASSERT_EQ(places_.places.count("chips"), 1u);
  EXPECT_EQ(places_.places["chips"], *w->place);

  // Reopened with its place: it stays there; without: centred again.
  Open("chips");
  // The saved place makes Open() skip MoveTo().
  EXPECT_TRUE(w->moves.empty());
  places_.places.clear();
  // With neither a place nor a main window, the dialog is centred on the monitor: (1920 - 600) / 2
  // = 660.
  main_window_ = std::nullopt;
  Open("chips");
  ASSERT_EQ(w->moves.size(), 1u);
  EXPECT_EQ(w->moves[0].left, (1920 - 600) / 2);
}

TEST_F(DialogsTest, ProgressGoesToTheMainPageAndTheVisibleDialogsOnly) {
  Start(true);
  auto shown = Connect(Open("brain"));
  auto hidden = Connect(Open("dictation"));
  // Bypasses Closed(), so the entry's shown flag stays true; the progress is held back because
  // Shown() asks the window itself.
  windows_[1]->Hide();
  // Gives the main view an address with a key, which Connect() needs.
  main_->Navigate("index.html");
  auto main = Connect(main_);
  ui_->SetProgress("Модель", 5, 10);
  loop_.Drain();
  // Matches only messages that begin with the progress event call, not ones that mention it
  // further on.
  auto has_progress = [](const std::shared_ptr<FakeSocket>& s) {
    for (const std::string& text : s->sent())
      if (text.rfind(R"(window.__ev("progress",)", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has_progress(main));
  EXPECT_TRUE(has_progress(shown));
  EXPECT_FALSE(has_progress(hidden));
}

TEST_F(DialogsTest, TheLookReachesEveryPage) {
  Start(true);
  auto page = Connect(Open("view"));
  rig_.Configure([](core::Config& c) { c.theme = "dark"; });
  ui_->ApplyLook();
  loop_.Drain();
  // Checks that a look message arrives after the theme changes, not what it contains.
  bool looked = false;
  for (const std::string& text : page->sent())
    looked = looked || text.find("__look") != std::string::npos;
  EXPECT_TRUE(looked);
}

TEST_F(DialogsTest, WindowlessDialogsAreAnnouncedUnderTheirKind) {
  Start(false);
  std::shared_ptr<View> view = Open("prompts");
  ASSERT_NE(view, nullptr);
  // The second opening announces the page again through the same view, hence two equal entries
  // once the part after '#' is cut.
  Open("prompts");
  EXPECT_EQ(announced_,
            std::vector<std::string>(2, "prompts http://127.0.0.1:9/settings.html?page=prompts"));
  auto page = Connect(view);
  view->Received(page.get(), R"({"id":1,"method":"close","params":[]})");
  loop_.Drain();
  // The close callback runs without a window too: Track() returns early and Closed() carries on.
  EXPECT_EQ(closed_, std::vector<std::string>({"prompts"}));
}

}  // namespace
}  // namespace host
