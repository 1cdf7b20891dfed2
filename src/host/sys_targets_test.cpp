#include "host/sys_targets.h"

#include <gtest/gtest.h>

#include "base/clock_fake.h"
#include "win/typing_fake.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

class SysTargetsTest : public ::testing::Test {
 protected:
  SysTargetsTest()
      : desk_(clock_),
        typer_(desk_.keys(), desk_.owner(), desk_.windows(), clock_, clock_, nullptr) {
    clock_.set_auto_advance(true);
  }

  std::unique_ptr<SysTarget> Target() { return Target(memory_); }
  std::unique_ptr<SysTarget> Target(TypingMemory& memory) {
    return NewForegroundTarget(
        {typer_, desk_.windows(), clock_, clock_, memory, [this] { ++lost_calls_; }});
  }
  win::Window Window(const std::string& title, const std::string& selection = "") {
    return desk_.AddWindow({.title = title,
                            .client = 5,
                            .paste_lag = milliseconds(20),
                            .copy_lag = milliseconds(selection.empty() ? -1 : 20),
                            .selection = selection});
  }

  base::FakeClock clock_;
  win::FakeDesk desk_;
  win::Typer typer_;
  TypingMemory memory_;
  int lost_calls_ = 0;
};

// A second dictation into the window just typed into continues the text
// with a blank; not after 30 minutes, in another window, over a selection,
// or after white space.
TEST_F(SysTargetsTest, TheLeadingBlankRule) {
  struct Case {
    const char* name;
    std::string first;
    minutes gap;
    bool other_window, selection;
    std::string second_typed;
  } cases[] = {
      {"continues", "Привет", minutes(1), false, false, " мир"},
      {"late", "Привет", minutes(30), false, false, "мир"},
      {"elsewhere", "Привет", minutes(1), true, false, "мир"},
      {"over a selection", "Привет", minutes(1), false, true, "мир"},
      {"after a blank", "Привет ", minutes(1), false, false, "мир"},
      {"a blank of its own", "Привет", minutes(1), false, false, " мир"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypingMemory memory;
    win::Window w = Window("Блокнот", c.selection ? "старое" : "");
    Target(memory)->Insert(c.first);
    clock_.Advance(c.gap);
    desk_.SetActive(c.other_window ? Window("Другое") : w);
    auto second = Target(memory);
    const std::string piece = std::string(c.name) == "a blank of its own" ? " мир" : "мир";
    second->Insert(piece);
    EXPECT_EQ(second->InsertedText(), c.second_typed);
  }
}

TEST_F(SysTargetsTest, AWindowLeftBehindGetsNothingAndTheClipboardGetsEverything) {
  win::Window w = desk_.AddWindow({.title = "Упрямое", .raisable = false});
  auto target = Target();
  desk_.SetActive(Window("Другое"));  // and it will not come back
  target->Insert(" Первое.");
  target->Insert(" Второе.");
  EXPECT_EQ(lost_calls_, 2);
  EXPECT_EQ(target->LostText(), " Первое. Второе.");
  EXPECT_EQ(typer_.ClipboardText(), "Первое. Второе.");
  desk_.SetActive(w);
  target->Insert(" Третье.");  // once lost, always lost
  EXPECT_EQ(typer_.ClipboardText(), "Первое. Второе. Третье.");
  EXPECT_EQ(target->InsertedText(), "");
  EXPECT_EQ(target->Name(), "window:Упрямое");
  EXPECT_FALSE(target->ReplaceSession("Первое.", "другое"));
}

TEST_F(SysTargetsTest, ReplaceErasesWhatWasTypedAndTypesTheNewText) {
  struct Case {
    const char* name;
    std::string typed, old_text;
    bool ok;
    std::string window;
  } cases[] = {
      {"the session's text", "раз два\nтри", "раз два\r\nтри", true, "Новое."},
      {"a mismatch", "раз два", "раз три", false, "раз два"},
      {"too long", std::string(401, 'a'), std::string(401, 'a'), false, std::string(401, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::Window w = Window("Окно");
    auto target = Target();
    target->Insert(c.typed);
    EXPECT_EQ(target->ReplaceSession(c.old_text, "Новое."), c.ok);
    EXPECT_EQ(desk_.Typed(w), c.window);
  }
}

TEST_F(SysTargetsTest, ReplaceAllowsForOurOwnLeadingBlank) {
  win::Window w = Window("Окно");
  Target()->Insert("Привет");
  auto target = Target();
  target->Insert("мир");
  EXPECT_EQ(target->InsertedText(), " мир");
  ASSERT_TRUE(target->ReplaceSession("мир", "Мир!"));
  EXPECT_EQ(desk_.Typed(w), "Привет Мир!");
  EXPECT_EQ(target->InsertedText(), " Мир!");
}

TEST_F(SysTargetsTest, ACommandOverTheSelectionTypesOverIt) {
  win::Window w = Window("Документ", "выделенный текст");
  auto target = Target();
  EXPECT_EQ(target->Selection(), "выделенный текст");
  ASSERT_TRUE(target->ReplaceSession("выделенный текст", "исправленный текст"));
  EXPECT_EQ(desk_.Typed(w), "исправленный текст");
  EXPECT_EQ(target->InsertedText(), "исправленный текст");
  EXPECT_EQ(target->Selection(), "выделенный текст");  // read once
}

}  // namespace
}  // namespace host
