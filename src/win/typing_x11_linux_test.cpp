// Typing into real GTK windows on a private X desktop (scripts/x11-desktop:
// Xvfb, openbox, us,ru layouts); its own ctest entry runs these with
// SLOGAR_TEST_X11_DESKTOP=1 and the test window program's path.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "win/clipboard.h"
#include "win/foreground.h"
#include "win/keyinput.h"
#include "win/system.h"
#include "win/typing.h"
#include "win/typing_testwin_testing.h"

// Last: X's macros (None, Bool) would break GoogleTest's headers.
#include <X11/XKBlib.h>

namespace win {
namespace {

using std::chrono::milliseconds;

::testing::AssertionResult Has(TestWindow& win, const std::string& want) {
  if (win.Wait(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the window has \"" << win.Text() << "\"";
}

bool CapsLockOn() {
  Display* dpy = XOpenDisplay(nullptr);
  XkbStateRec state{};
  bool on = dpy != nullptr && XkbGetState(dpy, XkbUseCoreKbd, &state) == Success &&
            (state.locked_mods & LockMask);
  if (dpy != nullptr) XCloseDisplay(dpy);
  return on;
}

// The user's clipboard: text, and an image large enough to travel in INCR
// chunks both ways (into the snapshot and out of the restored clipboard).
std::string BigImage() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; png.size() < (size_t{600} << 10); ++i) png += static_cast<char>(i * 7);
  return png;
}
const ClipContent kUserContent = {{"UTF8_STRING", "прежний текст"}, {"image/png", BigImage()}};

class X11TypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EnvSet("SLOGAR_TEST_X11_DESKTOP")) GTEST_SKIP() << "runs on the private X desktop only";
    base::Error err;
    desk_ = NewDesktopWindows(&err);
    keys_ = NewSystemKeyInput(&err);
    owner_ = NewClipboardOwner(&err);
    user_ = NewClipboardOwner(&err);  // stands for the program the user copied in
    ASSERT_TRUE(desk_ && keys_ && owner_ && user_) << err.text();
    typer_ =
        std::make_unique<Typer>(*keys_, *owner_, *desk_, base::SystemClock(), base::SystemSleeper(),
                                [this](const std::string& s) { log_.push_back(s); });
    ASSERT_NE(user_->Offer(kUserContent, &err), 0u) << err.text();
  }

  // The clipboard's content as another program sees it.
  ClipContent Seen() {
    base::Error err;
    auto reader = NewClipboardOwner(&err);
    return reader ? reader->Snapshot() : ClipContent{};
  }

  std::unique_ptr<DesktopWindows> desk_;
  std::unique_ptr<KeyInput> keys_;
  std::unique_ptr<ClipboardOwner> owner_, user_;
  std::unique_ptr<Typer> typer_;
  std::vector<std::string> log_;
};

// A GTK window that asks for the clipboard 400 ms after Ctrl+V still gets
// the new text, and the user's text and image come back afterwards.
TEST_F(X11TypingTest, PasteKeepsTheUsersTextAndImage) {
  for (const char* lag : {"--paste-lag=0", "--paste-lag=400"}) {
    SCOPED_TRACE(lag);
    TestWindow win("Вставка", {lag});
    Window w = win.Shown(*desk_);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(typer_->TypeText(w, "Привет, мир").ok());
    EXPECT_TRUE(Has(win, "Привет, мир"));
    ClipContent seen = Seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), kUserContent[0]), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), kUserContent[1]), seen.end());
  }
  EXPECT_TRUE(log_.empty());
}

// Keys into a window that takes 20 ms a key: the layout's groups (us, ru),
// characters on no key (remapped), CapsLock left as it was.
TEST_F(X11TypingTest, KeysInASlowWindowWithTwoLayoutsAndCapsLock) {
  struct Case {
    std::string text;
    bool caps;
  } cases[] = {{"Hello, мир", false},
               {"«—😀» ok", false},
               {"Abc Где", true},
               // More distinct characters than Xvfb's 19 spare keys.
               {"«—…»€†‡•™°±×÷≠≤≥∞√∑∏∂∫≈§¶©®😀", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestWindow win("Клавиши", {"--slow-keys=20"});
    Window w = win.Shown(*desk_);
    ASSERT_NE(w, 0u);
    if (c.caps) std::system("xdotool key Caps_Lock");
    ASSERT_TRUE(typer_->TypeKeys(c.text).ok());
    EXPECT_TRUE(Has(win, c.text));
    EXPECT_EQ(CapsLockOn(), c.caps);  // put back as it was
    if (c.caps) std::system("xdotool key Caps_Lock");
  }
}

TEST_F(X11TypingTest, BackspaceErasesAstralCharactersAndLineBreaksWhole) {
  TestWindow win("Стирание", {});
  Window w = win.Shown(*desk_);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(typer_->TypeKeys("ab😀").ok());
  ASSERT_TRUE(Has(win, "ab😀"));
  ASSERT_TRUE(typer_->Erase("😀").ok());
  EXPECT_TRUE(Has(win, "ab"));
  // GTK reads a pasted CR LF as one line break, which one key erases.
  ASSERT_TRUE(typer_->TypeText(w, " x\r\ny").ok());
  ASSERT_TRUE(Has(win, "ab x\ny"));
  ASSERT_TRUE(typer_->Erase("\r\ny").ok());
  EXPECT_TRUE(Has(win, "ab x"));
}

// A format over 16 MiB stays out of a snapshot; the others are kept.
TEST_F(X11TypingTest, SnapshotsLeaveOutFormatsOverTheCap) {
  base::Error err;
  ASSERT_NE(
      user_->Offer(
          {{"UTF8_STRING", "текст"}, {"video/x-huge", std::string(kClipFormatCap + 1, 'v')}}, &err),
      0u);
  EXPECT_EQ(owner_->Snapshot(), (ClipContent{{"UTF8_STRING", "текст"}}));
}

// A clipboard manager in miniature: it owns CLIPBOARD_MANAGER and, asked to
// SAVE_TARGETS, fetches the clipboard's UTF8_STRING before it answers.
class MiniManager {
 public:
  MiniManager() : dpy_(XOpenDisplay(nullptr)) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD_MANAGER", False), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { Serve(); });
  }
  ~MiniManager() {
    thread_.join();
    XCloseDisplay(dpy_);
  }
  // Waits until the manager has answered a save; what it saved.
  std::string Saved() {
    thread_.join();
    thread_ = std::thread([] {});
    return saved_;
  }

 private:
  void Serve() {
    const Atom save = XInternAtom(dpy_, "SAVE_TARGETS", False);
    const Atom prop = XInternAtom(dpy_, "MINI_SAVED", False);
    XEvent e;
    do {
      if (!Next(&e)) return;
    } while (e.type != SelectionRequest || e.xselectionrequest.target != save);
    const XSelectionRequestEvent r = e.xselectionrequest;
    XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False),
                      XInternAtom(dpy_, "UTF8_STRING", False), prop, win_, CurrentTime);
    do {
      if (!Next(&e)) return;
    } while (e.type != SelectionNotify);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (e.xselection.property != None &&
        XGetWindowProperty(dpy_, win_, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data != nullptr) {
      saved_.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = r.property;
    reply.time = r.time;
    XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XSync(dpy_, False);
  }

  // The next event; false when none came in kPatience.
  bool Next(XEvent* e) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (XPending(dpy_) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    XNextEvent(dpy_, e);
    return true;
  }

  Display* dpy_;
  ::Window win_;
  std::string saved_;
  std::thread thread_;
};

TEST_F(X11TypingTest, AtTheEndTheClipboardManagerKeepsOurText) {
  MiniManager manager;
  base::Error err;
  ASSERT_NE(owner_->OfferText("останется после нас", &err), 0u) << err.text();
  typer_.reset();
  owner_.reset();  // asks the manager to save, and waits for its answer
  EXPECT_EQ(manager.Saved(), "останется после нас");
}

TEST_F(X11TypingTest, SelectionIsCopiedAndTheClipboardComesBack) {
  TestWindow win("Выделение", {"--text=выделенный текст", "--select"});
  ASSERT_NE(win.Shown(*desk_), 0u);
  EXPECT_EQ(typer_->Selection(), "выделенный текст");
  ClipContent seen = Seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), kUserContent[1]), seen.end());
}

TEST_F(X11TypingTest, ActivateAndTracking) {
  ForegroundTracker tracker(*desk_);
  TestWindow first("Первое", {});
  Window a = first.Shown(*desk_);
  TestWindow second("Второе", {});
  Window b = second.Shown(*desk_);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(WaitFor([&] { return tracker.Last() == b; }));
  WindowFacts facts = desk_->Facts(b);
  EXPECT_EQ(facts.title, "Второе");
  EXPECT_EQ(facts.pid, second.pid());
  EXPECT_FALSE(facts.shell);
  EXPECT_FALSE(OwnWindow(facts));
  ASSERT_TRUE(Activate(*desk_, base::SystemSleeper(), a));
  EXPECT_EQ(desk_->Active(), a);
  EXPECT_TRUE(WaitFor([&] { return tracker.Last() == a; }));
  // A window that is gone: no facts, no activation.
  EXPECT_EQ(desk_->Facts(0x7fffff0).title, "");
}

// When the X server goes away the backends fail their calls; the process
// goes on (Xlib's own handler would end it).
TEST(X11GoneTest, AServerThatGoesAwayEndsNothingButTheFeature) {
  if (!EnvSet("SLOGAR_TEST_X11_DESKTOP")) GTEST_SKIP() << "runs on the private X desktop only";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
  close(fds[1]);
  char number[16] = {};
  ASSERT_GT(read(fds[0], number, sizeof number - 1), 0);
  close(fds[0]);
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", (":" + std::string(number, std::strcspn(number, "\n"))).c_str(), 1);
  base::Error err;
  auto desk = NewDesktopWindows(&err);
  auto keys = NewSystemKeyInput(&err);
  auto owner = NewClipboardOwner(&err);
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(desk && keys && owner) << err.text();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  Typer typer(*keys, *owner, *desk, base::SystemClock(), base::SystemSleeper(), nullptr);
  EXPECT_TRUE(typer.TypeKeys("ab").Is(kErrNoKeyboard));
  EXPECT_TRUE(typer.SetClipboardText("текст").Is(kErrClipboardRefused));
  EXPECT_EQ(desk->Active(), 0u);
  EXPECT_EQ(owner->Snapshot(), ClipContent{});
}

// The caret through AT-SPI, on a private session bus (its own ctest entry,
// with SLOGAR_TEST_X11_CARET=1): nothing while accessibility is off, the
// caret of the focused text view once it is on.
TEST(X11CaretTest, CaretComesFromAccessibilityOnlyWhenItIsOn) {
  if (!EnvSet("SLOGAR_TEST_X11_CARET")) GTEST_SKIP() << "runs on a private bus and desktop only";
  // The bus's settings live in memory (GSETTINGS_BACKEND=memory): nothing
  // outlasts the test.
  auto accessibility = [](bool on) {
    const std::string command =
        std::string(
            "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
            "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
            "variant:boolean:") +
        (on ? "true" : "false") + " >/dev/null";
    return std::system(command.c_str()) == 0;
  };
  base::Error err;
  auto desk = NewDesktopWindows(&err);
  ASSERT_TRUE(desk) << err.text();
  ASSERT_TRUE(accessibility(false));
  {
    TestWindow win("Курсор", {"--text=abc"});
    ASSERT_NE(win.Shown(*desk), 0u);
    EXPECT_FALSE(desk->CaretPos().has_value());
  }
  ASSERT_TRUE(accessibility(true));
  TestWindow win("Курсор", {"--text=abc"});
  ASSERT_NE(win.Shown(*desk), 0u);
  std::optional<Caret> caret;
  EXPECT_TRUE(WaitFor([&] { return (caret = desk->CaretPos()).has_value(); }));
  ASSERT_TRUE(caret.has_value());
  EXPECT_GT(caret->height, 0);
  EXPECT_GE(caret->x, 0);
  EXPECT_GT(caret->y, 0);
}

}  // namespace
}  // namespace win
