// The X11 grabs on a virtual display, pressed by xdotool as a user would.
// Their own ctest entry runs them under xvfb-run with
// SLOGAR_TEST_NEEDS_DISPLAY=1; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock_fake.h"
#include "win/files.h"
#include "win/hotkey.h"
#include "win/process.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace win {
namespace {

// Counts the presses and releases a hotkey reports, from its thread.
class Presses {
 public:
  std::function<void()> press() {
    return [this] { Add(&presses_); };
  }
  std::function<void()> release() {
    return [this] { Add(&releases_); };
  }
  // Waits until `releases` releases came (a broken grab fails the test
  // after a minute instead of hanging it); then the presses so far.
  int PressesBy(int releases) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::minutes(1), [&] { return releases_ >= releases; }))
        << "no release came";
    return presses_;
  }

 private:
  void Add(int* n) {
    std::lock_guard lock(mu_);
    ++*n;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int presses_ = 0;   // guarded by mu_
  int releases_ = 0;  // guarded by mu_
};

void Xdotool(std::vector<std::string> args) {
  ProcessOptions o;
  o.exe = "xdotool";
  o.args = std::move(args);
  o.search_path = true;
  Process p;
  ASSERT_FALSE(Process::Start(o, &p));
  ASSERT_TRUE(p.Wait().ok());
}

class HotkeyX11Test : public testing::Test {
 protected:
  void SetUp() override {
    if (!EnvSet("SLOGAR_TEST_NEEDS_DISPLAY")) GTEST_SKIP() << "runs on the virtual display only";
  }
};

TEST_F(HotkeyX11Test, OnePressAndReleasePerKeyStrokeWhateverNumLockSays) {
  // Simulated time passes the debounce between the strokes.
  base::FakeClock clock;
  Presses got;
  auto keys = Hotkeys::New({.clock = &clock});
  ASSERT_FALSE(keys->Register(1, kModCtrl, 32, got.press(), got.release()));
  Xdotool({"key", "ctrl+space"});
  EXPECT_EQ(got.PressesBy(1), 1);
  clock.Advance(kHotkeyDebounce);
  // Xvfb's NumLock is off at the start; with it on the state carries one
  // more modifier bit, and the grab for that state answers.
  Xdotool({"key", "Num_Lock", "key", "ctrl+space", "key", "Num_Lock"});
  EXPECT_EQ(got.PressesBy(2), 2);
  clock.Advance(kHotkeyDebounce);
  // Not ours: without Ctrl, with Shift too. Each xdotool has left before the
  // next starts, so the last stroke's release comes after whatever these gave.
  Xdotool({"key", "space"});
  Xdotool({"key", "ctrl+shift+space"});
  Xdotool({"key", "ctrl+space"});
  EXPECT_EQ(got.PressesBy(3), 3);
}

TEST_F(HotkeyX11Test, AHeldKeyIsOnePressAndOneRelease) {
  Presses got;
  auto keys = Hotkeys::New({});
  ASSERT_FALSE(keys->Register(1, kModCtrl, 32, got.press(), got.release()));
  // Xvfb repeats a held key after 660 ms: 1.5 s gives several repeats.
  Xdotool({"keydown", "ctrl+space", "sleep", "1.5", "keyup", "ctrl+space"});
  EXPECT_EQ(got.PressesBy(1), 1);
}

TEST_F(HotkeyX11Test, ACombinationHeldElsewhereIsTaken) {
  auto first = Hotkeys::New({});
  ASSERT_FALSE(first->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr));
  // Another Hotkeys has a connection of its own, as another program would.
  auto second = Hotkeys::New({});
  base::Error err = second->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr);
  EXPECT_TRUE(err.Is(kErrHotkeyTaken)) << err.text();
  EXPECT_EQ(err.text(), "сочетание занято другой программой");
  first->Unregister(1);
  EXPECT_FALSE(second->Register(
      1, kModCtrl | kModAlt, 80, [] {}, nullptr))
      << "released with the first one's unregistering";
}

TEST_F(HotkeyX11Test, KeysWithoutANameAreRefusedAndEscIsServed) {
  auto keys = Hotkeys::New({});
  for (uint32_t key : {97u, 124u, 0u}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(keys->Register(
                        1, kModCtrl, key, [] {}, nullptr)
                    .Is(kErrHotkeyKey));
  }
  Presses got;
  ASSERT_FALSE(keys->Register(2, 0, kKeyEsc, got.press(), got.release()));
  Xdotool({"key", "Escape"});
  EXPECT_EQ(got.PressesBy(1), 1);
}

// An X server of the test's own, stopped under the grab: the hotkeys say so
// once, and the program goes on.
TEST_F(HotkeyX11Test, AServerThatGoesAwayEndsTheHotkeysAndSaysSo) {
  ScratchDir dir("hotkey");
  LogFile out;
  ASSERT_FALSE(LogFile::Create(dir.Join("xvfb.log"), 0600, &out));
  ProcessOptions o;
  o.exe = "Xvfb";
  o.args = {"-displayfd", "1", "-noreset", "-nolisten", "tcp"};
  o.output = &out;
  o.search_path = true;
  Process server;
  ASSERT_FALSE(Process::Start(o, &server));
  struct Stop {
    Process* p;
    ~Stop() {
      p->Kill();
      p->Wait();
    }
  } stop{&server};
  // Xvfb writes the number of the display it took, on a line of its own,
  // once it serves it (its messages about numbers in use share the file).
  std::string display;
  for (int i = 0; i < 6000 && display.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text;
    ASSERT_FALSE(ReadFile(dir.Join("xvfb.log"), &text));
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        display = ":" + line;
    }
  }
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  const std::string before = std::getenv("DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);

  std::mutex mu;
  std::condition_variable cv;
  int gone = 0;  // guarded by mu
  auto keys = Hotkeys::New({.on_gone = [&] {
    std::lock_guard lock(mu);
    ++gone;
    cv.notify_all();
  }});
  // Two grabs, two connections: one report.
  base::Error err = keys->Register(
      1, kModCtrl, 32, [] {}, nullptr);
  base::Error esc = keys->Register(
      2, 0, kKeyEsc, [] {}, nullptr);
  setenv("DISPLAY", before.c_str(), 1);
  ASSERT_FALSE(err) << err.text() << " on " << display;
  ASSERT_FALSE(esc) << esc.text() << " on " << display;
  server.Kill();
  server.Wait();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return gone > 0; }));
  lock.unlock();
  keys.reset();
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace win
