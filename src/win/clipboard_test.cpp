#include "win/clipboard.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "win/clipboard_fake.h"
#include "win/desktop.h"
#include "win/loop.h"
#include "win/system.h"

namespace win {
namespace {

// What every clipboard does with text.
void CheckContract(Clipboard& clip) {
  struct Case {
    std::string text, read_back;
  } cases[] = {
      {"Ответ мозга, с «кавычками»\nи второй строкой",
       "Ответ мозга, с «кавычками»\nи второй строкой"},
      {std::string("до\0после", 15), "до"},  // cut at the NUL
      {"", ""},                              // empties the clipboard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_back);
    ASSERT_TRUE(clip.SetText(c.text).ok());
    EXPECT_EQ(clip.Text(), c.read_back);
  }
}

TEST(ClipboardTest, MemoryClipboardKeepsTextAndSaysSoOnce) {
  std::vector<std::string> notices;
  auto clip = NewMemoryClipboard([&](const std::string& s) { notices.push_back(s); });
  EXPECT_EQ(clip->Text(), "");
  CheckContract(*clip);
  EXPECT_EQ(notices, std::vector<std::string>{"Нет окна: текст остаётся внутри программы"});
}

TEST(ClipboardTest, FakeRecordsAndRefuses) {
  FakeClipboard clip("прежний текст");
  EXPECT_EQ(clip.Text(), "прежний текст");
  CheckContract(clip);
  clip.Refuse(kErrClipboardRefused);
  EXPECT_TRUE(clip.SetText("не войдёт").Is(kErrClipboardRefused));
  EXPECT_EQ(clip.Text(), "");  // unchanged by the refused text
  clip.Refuse({});
  ASSERT_TRUE(clip.SetText("войдёт").ok());
  EXPECT_EQ(clip.sets().size(), 5u);
  EXPECT_EQ(clip.sets()[3], "не войдёт");
  EXPECT_EQ(clip.reads(), 5);
}

// The GTK clipboard on a virtual display (its own ctest entry runs it under
// xvfb-run with SLOGAR_TEST_NEEDS_DISPLAY=1): the UI thread runs the GLib
// loop, the test's own thread is the worker whose calls are posted. GTK reads
// text back with LF line ends.
TEST(ClipboardTest, GtkClipboardOnADesktop) {
  if (!EnvSet("SLOGAR_TEST_NEEDS_DISPLAY")) GTEST_SKIP() << "runs on the virtual display only";
  auto loop = NewWindowLoop(base::SystemClock());
  std::thread ui([&] { loop->Run(); });
  std::promise<std::unique_ptr<Clipboard>> made;
  std::promise<bool> desktop;
  loop->Post([&] {
    desktop.set_value(HasDesktop());
    made.set_value(NewClipboard(*loop, nullptr));
  });
  bool has_desktop = desktop.get_future().get();
  std::unique_ptr<Clipboard> clip = made.get_future().get();
  if (has_desktop) {
    CheckContract(*clip);  // from a worker
    std::promise<void> done;
    loop->Post([&] {
      CheckContract(*clip);  // on the UI thread itself
      EXPECT_TRUE(clip->SetText("из потока окна").ok());
      done.set_value();
    });
    done.get_future().get();
    EXPECT_EQ(clip->Text(), "из потока окна");
  }
  loop->Quit();
  ui.join();
  // Once the loop has ended, a worker's call cannot reach GTK.
  if (has_desktop) {
    EXPECT_TRUE(clip->SetText("поздно").Is(kErrClipboardRefused));
  }
  EXPECT_TRUE(has_desktop) << "the virtual display did not start";
}

}  // namespace
}  // namespace win
