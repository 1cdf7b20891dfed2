/*
 * Runs the typer against a fake desktop and a fake clock, so that lags of up to seconds pass
 * without real waiting. The fixture ties one clock, one desk and one typer together; a test adds
 * windows with chosen lags, calls the typer, then checks what the window received and what the
 * clipboard holds. Windows without a special class get a paste chord, with the clipboard borrowed
 * and given back, while terminal and remote viewer classes get plain keys. The last tests check
 * the text helpers and the foreground functions without the fixture.
 */
#include "win/typing.h"

#include <gtest/gtest.h>

#include "base/clock_fake.h"
#include "base/utf8.h"
#include "win/typing_fake.h"

namespace win {
namespace {

using std::chrono::milliseconds;

// The user's clipboard before the dictation: an image with its text.
const ClipContent kUserContent = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
                                  {kFakeTextFormat, "прежний текст"}};

class TypingTest : public ::testing::Test {
 protected:
  TypingTest()
      : desk_(clock_), typer_(desk_.keys(), desk_.owner(), desk_.windows(), clock_, clock_, Log()) {
    // Sleeping moves the fake time forward by itself, so the typer's waiting loops reach the
    // lagged reads and their own time limits.
    clock_.set_auto_advance(true);
    desk_.CopyLater(kUserContent, milliseconds(0));
  }

  Typer::Log Log() {
    return [this](const std::string& s) { log_.push_back(s); };
  }
  Window Notepad(milliseconds paste_lag) {
    return desk_.AddWindow({.title = "Блокнот", .client = 7, .paste_lag = paste_lag});
  }

  // The order of these members matters: the desk is built on the clock, and the typer on both,
  // with a log callback that appends to log_. Members are destroyed in reverse, so the typer goes
  // first.
  base::FakeClock clock_;
  FakeDesk desk_;
  std::vector<std::string> log_;
  Typer typer_;
};

// The target reads when it gets to it; the user's content comes back only
// after that read, however late.
TEST_F(TypingTest, PasteGivesTheNewTextAndThenTheUserContentBack) {
  for (int lag : {0, 100, 400, 1500}) {
    SCOPED_TRACE(lag);
    Window w = Notepad(milliseconds(lag));
    ASSERT_TRUE(typer_.TypeText(w, "Привет, мир").ok());
    EXPECT_EQ(desk_.Typed(w), "Привет, мир");
    EXPECT_EQ(desk_.Content(), kUserContent);
  }
  // One V chord for each of the four lags: a slow read must not cause a second paste.
  EXPECT_EQ(desk_.chords(), std::vector<uint32_t>(4, kVkV));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(desk_.snapshots(), 1);  // the restored content stayed ours: reused
}

TEST_F(TypingTest, ATargetThatReadsNothingLeavesTheTextAndTheLogSaysSo) {
  // A negative lag stands for a window that never asks for the clipboard.
  Window w = Notepad(milliseconds(-1));
  ASSERT_TRUE(typer_.TypeText(w, "текст").ok());
  EXPECT_EQ(desk_.Typed(w), "");
  EXPECT_EQ(desk_.Content(), FakeText("текст"));
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Окно «Блокнот» не взяло текст — он оставлен в буфере обмена"});
  // The next paste that is read still puts the user's content back.
  Window w2 = Notepad(milliseconds(50));
  ASSERT_TRUE(typer_.TypeText(w2, "дальше").ok());
  EXPECT_EQ(desk_.Typed(w2), "дальше");
  EXPECT_EQ(desk_.Content(), kUserContent);
  // Still one snapshot: the clipboard held the typer's own text when the second paste began, so
  // the user content remembered from the first paste is reused.
  EXPECT_EQ(desk_.snapshots(), 1);
}

TEST_F(TypingTest, AUserCopyBeforeTheReadIsKept) {
  const ClipContent copy = FakeText("скопировал сам");
  Window w = Notepad(milliseconds(400));
  // The user's copy lands at 200 ms, between the paste chord and the window's read at 400 ms.
  desk_.CopyLater(copy, milliseconds(200));
  ASSERT_TRUE(typer_.TypeText(w, "вставка").ok());
  EXPECT_EQ(desk_.Content(), copy);
  // The next paste remembers the user's new copy, not the old content.
  Window w2 = Notepad(milliseconds(10));
  ASSERT_TRUE(typer_.TypeText(w2, "ещё").ok());
  EXPECT_EQ(desk_.Content(), copy);
  EXPECT_EQ(desk_.snapshots(), 2);
}

// A clipboard manager reads every new content at once; that read is not the
// paste, and putting the old content back then would paste the old content.
TEST_F(TypingTest, AManagerReadingFirstDoesNotEndThePaste) {
  desk_.AddManager(99);
  Window w = Notepad(milliseconds(400));
  ASSERT_TRUE(typer_.TypeText(w, "новый текст").ok());
  EXPECT_EQ(desk_.Typed(w), "новый текст");
  EXPECT_EQ(desk_.Content(), kUserContent);
}

TEST_F(TypingTest, AnEmptyClipboardKeepsThePastedText) {
  // Replaces the fixture's content with nothing, so there is nothing to put back after the paste.
  desk_.CopyLater({}, milliseconds(0));
  Window w = Notepad(milliseconds(100));
  // The explicit length carries the bytes past the NUL: 4 for the first word, 1 for the NUL and 10
  // for the second word make 15.
  ASSERT_TRUE(typer_.TypeText(w, std::string("до\0после", 15)).ok());
  EXPECT_EQ(desk_.Typed(w), "до");  // the clipboard holds text up to a NUL
  EXPECT_EQ(desk_.Content(), FakeText("до"));
}

TEST_F(TypingTest, TerminalsAndRemoteViewersGetKeysAndTheClipboardIsLeftAlone) {
  for (const char* cls : {"XTerm", "TscShellContainerClass", "Remmina"}) {
    SCOPED_TRACE(cls);
    Window w = desk_.AddWindow({.title = "удалённо", .class_name = cls, .client = 8});
    // CR LF must arrive as one line break; two would enter an extra empty line.
    ASSERT_TRUE(typer_.TypeText(w, "ls\r\n").ok());
    EXPECT_EQ(desk_.Typed(w), "ls\n");
  }
  EXPECT_TRUE(desk_.chords().empty());
  EXPECT_EQ(desk_.snapshots(), 0);
  EXPECT_EQ(desk_.Content(), kUserContent);
}

TEST_F(TypingTest, EraseTakesOneBackspacePerCharacterAndOneForCrLf) {
  struct Case {
    std::string typed, erase, left;
  } cases[] = {
      {"ab😀", "😀", "ab"},
      {"x\r\ny", "\r\ny", "x"},
      {"Привет", "ивет", "Пр"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // TypeKeys and Erase take no window; their keys go to the one in front, which is the window
    // just added. A fresh one per case also starts with no text.
    Window w = desk_.AddWindow({.title = "окно", .class_name = "XTerm"});
    ASSERT_TRUE(typer_.TypeKeys(c.typed).ok());
    ASSERT_TRUE(typer_.Erase(c.erase).ok());
    EXPECT_EQ(desk_.Typed(w), c.left);
  }
  EXPECT_EQ(BackspacesFor("\xff\xfe"), 2);  // bad bytes count one each
  // A lone CR and a lone LF count one each, so a, CR, b and LF make 4; only the pair CR LF shares
  // one backspace.
  EXPECT_EQ(BackspacesFor("a\rb\n"), 4);
}

TEST_F(TypingTest, SelectionWaitsForTheCopyAndPutsTheContentBack) {
  struct Case {
    int copy_lag;
    std::string selection, read;
  } cases[] = {
      {300, "выделено", "выделено"},  // a slow copy still counts
      {-1, "выделено", ""},           // the window copies nothing
      {0, "", ""},                    // nothing selected: an empty copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy_lag);
    desk_.AddWindow({.title = "Документ",
                     .client = 9,
                     .copy_lag = milliseconds(c.copy_lag),
                     .selection = c.selection});
    auto start = clock_.Now();
    EXPECT_EQ(typer_.Selection(), c.read);
    EXPECT_EQ(desk_.Content(), kUserContent);
    // Measured in fake time, this bounds the wait even for the window that copies nothing.
    EXPECT_LE(clock_.Now() - start, milliseconds(550));
  }
}

TEST_F(TypingTest, HeldModifiersDelayTheKeysAtMostHalfASecond) {
  struct Case {
    // The modifiers are polled every 25 ms: 60 ms held takes 3 sleeps (25, 50, 75), and 5000 ms
    // stops after 20 sleeps, which is 500 ms. The keys are then sent even though the modifiers are
    // still down.
    int held_ms, sleeps_before;
  } cases[] = {{0, 0}, {60, 3}, {5000, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_ms);
    desk_.AddWindow({.title = "окно", .class_name = "XTerm"});
    desk_.HoldModifiers(milliseconds(c.held_ms));
    // The clock keeps the sleeps of all rounds, so only those after this index belong to the
    // current case.
    size_t before = clock_.sleeps().size();
    ASSERT_TRUE(typer_.TypeKeys("a").ok());
    std::vector<milliseconds> sleeps = clock_.sleeps();
    std::vector<milliseconds> expect(static_cast<size_t>(c.sleeps_before), milliseconds(25));
    // These two sleeps follow in every case, whether or not a modifier was held.
    expect.push_back(milliseconds(15));
    expect.push_back(milliseconds(50));
    EXPECT_EQ(std::vector<milliseconds>(sleeps.begin() + static_cast<long>(before), sleeps.end()),
              expect);
  }
}

TEST_F(TypingTest, SetClipboardTextIsNeverOverwrittenByALaterRestore) {
  Window w = Notepad(milliseconds(100));
  ASSERT_TRUE(typer_.TypeText(w, "первое").ok());
  ASSERT_TRUE(typer_.SetClipboardText("не вошло в окно").ok());
  ASSERT_TRUE(typer_.TypeText(w, "второе").ok());
  // The second paste borrows the clipboard again and must give back the text set in between, not
  // the user content remembered by the first paste.
  EXPECT_EQ(desk_.Content(), FakeText("не вошло в окно"));
  EXPECT_EQ(typer_.ClipboardText(), "не вошло в окно");
}

TEST(TypingTextTest, TitlesAreCleanAndShort) {
  // The stray byte becomes U+FFFD, written here as its three UTF-8 bytes.
  EXPECT_EQ(TitleText("Док\xff"), "Док\xEF\xBF\xBD");
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_title += "ё";
  // The limit counts characters, not bytes: each of these letters takes two bytes.
  EXPECT_EQ(base::utf8::Count(TitleText(long_title)), kTitleChars);
  EXPECT_EQ(KeysFor("a\r\nb\rc\nd"), U"a\nb\nc\nd");
}

TEST(ForegroundTest, ActivateWaitsForTheWindowAndGivesUp) {
  base::FakeClock clock;
  clock.set_auto_advance(true);
  FakeDesk desk(clock);
  Window stuck = desk.AddWindow({.title = "упрямое", .raisable = false});
  Window other = desk.AddWindow({.title = "другое"});
  EXPECT_TRUE(Activate(desk.windows(), clock, other));
  EXPECT_TRUE(clock.sleeps().empty());  // already in front
  EXPECT_TRUE(Activate(desk.windows(), clock, stuck) == false);
  // Giving up takes 25 polls of 20 ms, half a second in all.
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>(25, milliseconds(20)));
  // With no window in front, the next call has to raise the window instead of returning at once.
  desk.SetActive(0);
  EXPECT_TRUE(Activate(desk.windows(), clock, other));
  EXPECT_EQ(clock.sleeps().back(), milliseconds(50));
}

TEST(ForegroundTest, TrackerKeepsTheLastOtherWindow) {
  base::FakeClock clock;
  FakeDesk desk(clock);
  ForegroundTracker tracker(desk.windows());
  EXPECT_EQ(tracker.Last(), 0u);
  Window a = desk.AddWindow({.title = "A"});
  EXPECT_EQ(tracker.Last(), a);
  desk.SetActive(0);
  // Zero means no window is in front; it must not replace the window remembered before.
  EXPECT_EQ(tracker.Last(), a);
}

}  // namespace
}  // namespace win
