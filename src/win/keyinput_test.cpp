/*
 * Checks both key builders without a real keyboard. On Windows the events handed to the send seam
 * are recorded call by call, and a fake clock records the waits, so batch sizes and pacing can be
 * compared as exact lists. For X11 a small server model turns presses back into text, so those
 * tests compare what a client would have read, along with the group, CapsLock and spare keys left
 * behind. Most of the tests go through Typer; the ones on event translation, chords and spare key
 * reuse call the key code directly.
 */
#include "win/keyinput.h"

#include <gtest/gtest.h>

#include <map>

#include "base/clock_fake.h"
#include "base/utf8.h"
#include "win/typing.h"
#include "win/typing_fake.h"

namespace win {
namespace {

using std::chrono::milliseconds;

// The down event and its release, which differ only in the kKeyUp bit, as WinKeysFor() emits them.
std::vector<WinKey> Pair(uint16_t vk, uint16_t scan, uint32_t flags) {
  return {{vk, scan, flags}, {vk, scan, flags | kKeyUp}};
}

std::vector<WinKey> Join(std::initializer_list<std::vector<WinKey>> parts) {
  std::vector<WinKey> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs KeysFor() and WinKeysFor() together: "\r\n" has to come out as one Enter, though
// WinKeysFor() alone would type '\r' as a character. U+1F600 less 0x10000 is 0xF600; its top bits
// give 0xD83D and its low ten bits 0xDE00, each unit with its own down and up.
TEST(WinKeysTest, UnicodeUnitsEnterAndBackspace) {
  struct Case {
    std::string text;
    std::vector<WinKey> events;
  } cases[] = {
      {"😀", Join({Pair(0, 0xD83D, kKeyUnicode), Pair(0, 0xDE00, kKeyUnicode)})},
      {"a\r\nb",
       Join({Pair(0, 'a', kKeyUnicode), Pair(kVkReturn, 0, 0), Pair(0, 'b', kKeyUnicode)})},
      {"ё\b", Join({Pair(0, 0x0451, kKeyUnicode), Pair(kVkBack, 0, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WinKeysFor(KeysFor(c.text)), c.events);
  }
}

// The Windows keyboard through the typing code, in simulated time.
class WinTypingTest : public ::testing::Test {
 protected:
  WinTypingTest()
      : desk_(clock_),
        keys_(NewWinKeyInput(
            {[this](std::span<const WinKey> e) {
               // Copied because the span is only good during the call: Chord() sends from a local
               // array.
               calls_.emplace_back(e.begin(), e.end());
               return true;
             },
             [this](uint32_t vk) { return vk == held_ && clock_.Now() < held_until_; }})),
        typer_(*keys_, desk_.owner(), desk_.windows(), clock_, clock_, nullptr) {
    clock_.set_auto_advance(true);
    // The `down` seam compares with a strict less-than, so an end time of now means no key is held
    // until a test moves it.
    held_until_ = clock_.Now();
  }

  std::vector<size_t> CallSizes() {
    std::vector<size_t> sizes;
    for (const auto& c : calls_) sizes.push_back(c.size());
    return sizes;
  }

  // Declaration order matters here: desk_ is built from clock_, and typer_ from the clock, the
  // desk and *keys_, so each must come after what it uses.
  base::FakeClock clock_;
  FakeDesk desk_;
  std::vector<std::vector<WinKey>> calls_;
  uint32_t held_ = 0;
  std::chrono::steady_clock::time_point held_until_;
  std::unique_ptr<KeyInput> keys_;
  Typer typer_;
};

// 41 characters make 82 events, cut as 40, 40 and 2. Each of the three calls is followed by 15 ms,
// and the typing ends with 50 ms.
TEST_F(WinTypingTest, FortyEventsACallWithPauses) {
  ASSERT_TRUE(typer_.TypeKeys(std::string(41, 'x')).ok());
  EXPECT_EQ(CallSizes(), (std::vector<size_t>{40, 40, 2}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<milliseconds>{milliseconds(15), milliseconds(15),
                                                        milliseconds(15), milliseconds(50)}));
}

// 21 Backspaces make 42 events, so a second call carries the last pair.
TEST_F(WinTypingTest, BackspaceBatchesPauseLonger) {
  ASSERT_TRUE(typer_.Erase(std::string(21, 'x')).ok());
  EXPECT_EQ(CallSizes(), (std::vector<size_t>{40, 2}));
  EXPECT_EQ(calls_[0][0], (WinKey{kVkBack, 0, 0}));
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<milliseconds>{milliseconds(25), milliseconds(25), milliseconds(50)}));
}

TEST_F(WinTypingTest, TheHotkeysOwnKeyIsWaitedForToo) {
  held_ = 'Q';
  // The wait goes in steps of 25 ms: at 25 the key is still down, at 50 it is up, hence two waits
  // before any typing.
  held_until_ = clock_.Now() + milliseconds(30);
  ASSERT_TRUE(typer_.TypeKeys("a", 'Q').ok());
  EXPECT_EQ(clock_.sleeps().front(), milliseconds(25));
  EXPECT_EQ(clock_.sleeps().size(), 4u);  // 25, 25, then the batch and the end
}

TEST_F(WinTypingTest, ChordIsCtrlDownKeyDownUpCtrlUp) {
  ASSERT_TRUE(keys_->Chord(kVkV).ok());
  EXPECT_EQ(calls_.back(),
            (std::vector<WinKey>{
                {kVkControl, 0, 0}, {'V', 0, 0}, {'V', 0, kKeyUp}, {kVkControl, 0, kKeyUp}}));
}

// An X server in miniature: a us,ru keyboard (letters only), spare keycodes,
// a locked group and CapsLock; a key press is read the way a client reads it,
// from the group and modifiers at that moment.
class FakeXServer : public XKeyboard {
 public:
  FakeXServer() {
    const std::u32string latin = U"qwertyuiopasdfghjklzxcvbnm";
    const std::u32string cyrillic = U"йцукенгшщзфывапролдячсмить";
    for (size_t i = 0; i < latin.size(); ++i) {
      uint32_t kc = 100 + static_cast<uint32_t>(i);
      // Subtracting 32 gives the capital for both alphabets as listed. It would not for 'ё', which
      // is left out of the table and so has to go on a spare key.
      keys_[kc] = {{Sym(latin[i]), Sym(latin[i] - 32)}, {Sym(cyrillic[i]), Sym(cyrillic[i] - 32)}};
    }
    keys_[kShift] = {{0xffe1, 0xffe1}};
    keys_[kCtrl] = {{0xffe3, 0xffe3}};
    keys_[kReturn] = {{0xff0d, 0xff0d}};
    keys_[kBack] = {{0xff08, 0xff08}};
  }

  // Nothing to reread: Find() and SpareKeycodes() look at keys_ directly, so a remap shows at
  // once.
  void Refresh() override {}
  uint32_t Keysym(char32_t cp) override {
    if (cp == U'\n') return 0xff0d;
    if (cp == U'\b') return 0xff08;
    return cp < 0x20 ? 0 : Sym(cp);
  }
  std::optional<Key> Find(uint32_t keysym, int prefer) override {
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [kc, groups] : keys_) {
        for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
          // Pass 0 takes only the preferred group, pass 1 only the others.
          if ((pass == 0) != (g == prefer)) continue;
          for (int level = 0; level < 2; ++level) {
            if (groups[g][level] == keysym) return Key{kc, g, level == 1};
          }
        }
      }
    }
    return std::nullopt;
  }
  std::vector<uint32_t> SpareKeycodes() override {
    std::vector<uint32_t> out;
    for (uint32_t kc = 200; kc < 200 + spares; ++kc) {
      // A spare key that was given a symbol drops out of this list, so Plan() has to add its own
      // remapped keys back before reusing them.
      if (!keys_.count(kc)) out.push_back(kc);
    }
    return out;
  }
  int Group() override { return group; }
  void LockGroup(int g) override {
    group = g;
    ++group_locks;
  }
  bool CapsLock() override { return caps; }
  void SetCapsLock(bool on) override { caps = on; }
  void Remap(uint32_t keycode, uint32_t keysym) override {
    if (keysym == 0) {
      keys_.erase(keycode);
    } else {
      keys_[keycode] = {{keysym, keysym}};
      // Only symbols given are counted, not keys cleared, so the count stays a measure of what the
      // plan remapped.
      ++remaps;
    }
  }
  void Press(uint32_t keycode, bool down) override {
    if (keycode == kShift) shift = down;
    if (!down || keycode == kShift || keycode == kCtrl) return;
    // Throws for a keycode with no symbol, so typing on a spare key before Prepare() has remapped
    // it cannot pass unnoticed.
    const auto& groups = keys_.at(keycode);
    // A key with fewer groups than the locked one falls back to its first, as Enter and Backspace
    // do under the Russian group.
    const auto& levels = groups[static_cast<size_t>(group) < groups.size() ? group : 0];
    // CapsLock inverts Shift: were it left on, "caps Lock" would be read as "CAPS lOCK".
    uint32_t sym = levels[shift != caps ? 1 : 0];
    if (sym == 0xff0d) {
      text += "\n";
    } else if (sym == 0xff08) {
      // Drops the UTF-8 continuation bytes first, then the lead byte, so one Backspace removes a
      // whole code point.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
      if (!text.empty()) text.pop_back();
    } else {
      base::utf8::Append(&text, sym >= 0x1000000 ? sym - 0x1000000 : sym);
    }
  }
  uint32_t ShiftKeycode() override { return kShift; }
  uint32_t ControlKeycode() override { return kCtrl; }
  bool Held(uint32_t) override { return false; }
  bool Sync() override { return true; }

  bool Remapped(uint32_t kc) { return keys_.count(kc) > 0; }

  int group = 0;
  bool caps = false;
  bool shift = false;
  uint32_t spares = 8;
  int remaps = 0;
  int group_locks = 0;
  std::string text;

 private:
  static constexpr uint32_t kShift = 50, kCtrl = 37, kReturn = 36, kBack = 22;
  // Latin-1 letters are their own keysyms; others go in the Unicode range.
  static uint32_t Sym(char32_t cp) { return cp < 0x100 ? cp : 0x1000000 | cp; }

  // Keycode to its groups, each holding the symbols without and with Shift.
  std::map<uint32_t, std::vector<std::array<uint32_t, 2>>> keys_;
};

TEST(XKeysTest, GroupsShiftCapsLockAndRemappedKeys) {
  struct Case {
    std::string text;
    int group = 0;
    bool caps = false;
    int remaps = 0;
  } cases[] = {
      {"hello World", 0, false, 1},  // ' ' is not on this keyboard: remapped
      {"Привет мир", 0, false, 1},   {"abc Где", 1, false, 1}, {"caps Lock", 0, true, 1},
      {"«—😀» ещё «—»", 0, false, 6},  // ё too; the second «—» reuses its keys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeXServer server;
    server.group = c.group;
    server.caps = c.caps;
    {
      base::FakeClock clock;
      clock.set_auto_advance(true);
      FakeDesk desk(clock);
      auto keys = NewXKeyInput(server);
      Typer typer(*keys, desk.owner(), desk.windows(), clock, clock, nullptr);
      ASSERT_TRUE(typer.TypeKeys(c.text).ok());
      EXPECT_EQ(server.text, c.text);
      EXPECT_EQ(server.group, c.group);  // put back
      EXPECT_EQ(server.caps, c.caps);
      EXPECT_EQ(server.remaps, c.remaps);
      // Remapped batches wait for clients to take the new keyboard.
      int settles = 0;
      // Equality is enough because no spare key is used twice for different symbols in these
      // cases, so no settle time grows beyond kRemapSettle.
      for (milliseconds s : clock.sleeps()) settles += s == kRemapSettle;
      EXPECT_EQ(settles > 0, c.remaps > 0);
      ASSERT_TRUE(typer.Erase("ab").ok());
      // Erase() goes by the length of its argument, so "ab" takes off the last two characters
      // whatever they are.
      EXPECT_EQ(server.text, std::string(base::utf8::First(c.text, base::utf8::Count(c.text) - 2)));
    }
    // Checked after the inner block because the spare keys keep their symbols past Restore() and
    // are cleared only when the key input is destroyed.
    for (uint32_t kc = 200; kc < 208; ++kc) EXPECT_FALSE(server.Remapped(kc)) << kc;
  }
}

TEST(XKeysTest, MoreDistinctCharactersThanSpareKeysTakeMoreBatches) {
  FakeXServer server;
  server.spares = 2;
  auto keys = NewXKeyInput(server);
  std::vector<KeyBatch> plan = keys->Plan(U"«»—«", milliseconds(15));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].keys, U"«»");
  EXPECT_EQ(plan[1].keys, U"—«");
  // Both spare keys were typed on one key before: a slow window gets time
  // to read that key with the old symbols first.
  EXPECT_EQ(plan[0].settle, kRemapSettle);
  // '—' takes the keycode of '«', which forces a new batch, and the second '«' then takes that of
  // '»'. Each keycode had one key typed after its last use, so both ask for 20 + 20 * 1 = 40 ms;
  // the batch waits for the larger, not the sum.
  EXPECT_EQ(plan[1].settle, kRemapSettle + kSlowKey);
  for (size_t i = 0; i < plan.size(); ++i) {
    ASSERT_TRUE(keys->Prepare(i).ok());
    ASSERT_TRUE(keys->Send(i).ok());
  }
  keys->Restore();
  EXPECT_EQ(server.text, "«»—«");
}

// Under the Russian group no key gives 'v', so Chord() finds it in group 0, locks that group and
// then locks group 1 again: two locks. The code 'V' is lowered first, so the key is found without
// Shift.
TEST(XKeysTest, ChordPressesTheLatinKeyInItsGroup) {
  FakeXServer server;
  server.group = 1;
  auto keys = NewXKeyInput(server);
  ASSERT_TRUE(keys->Chord(kVkV).ok());
  EXPECT_EQ(server.text, "v");  // the fake reads the key like a plain press
  EXPECT_EQ(server.group, 1);
  EXPECT_EQ(server.group_locks, 2);
}

}  // namespace
}  // namespace win
