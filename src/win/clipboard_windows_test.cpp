/*
 * These tests drive the clipboard object from NewClipboard and check it against the real Windows
 * clipboard. One test writes text, reads the raw system block through SystemText and reads it back
 * through the same object. The other has a second thread hold the clipboard open, with two
 * promises fixing the order of steps between the threads.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/task.h"
#include "win/clipboard.h"

namespace win {
namespace {

// What another program would read: the raw CF_UNICODETEXT block.
std::wstring SystemText() {
  if (!::OpenClipboard(nullptr)) return L"<not opened>";
  std::wstring text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // Copying from the pointer stops at the first null character, and the copy must happen while
      // the block is still locked.
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

TEST(WindowsClipboardTest, RoundTripsCyrillicAndEmojiWithCrLfOnTheSystemSide) {
  base::TaskLoop ui;
  auto clip = NewClipboard(ui, nullptr);
  struct Case {
    std::string text, read_back;
    std::wstring system;
  } cases[] = {
      {"Привет, мир 🎙\nвторая строка",
       "Привет, мир 🎙\nвторая строка",
       L"Привет, мир \U0001F399\r\nвторая строка"},
      {"\n\nпусто между\n", "\n\nпусто между\n", L"\r\n\r\nпусто между\r\n"},
      {std::string("до\0после", 15), "до", L"до"},
  };
  // The last case is 4 bytes of "до", a null and 10 bytes of "после", 15 in all; text after the
  // null is expected to be lost.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_back);
    ASSERT_FALSE(clip->SetText(c.text));
    EXPECT_EQ(SystemText(), c.system);
    EXPECT_EQ(clip->Text(), c.read_back);
  }
  ASSERT_FALSE(clip->SetText(""));
  EXPECT_EQ(clip->Text(), "");
}

TEST(WindowsClipboardTest, HeldByAnotherThreadIsRefusedThenWorksAgain) {
  base::TaskLoop ui;
  auto clip = NewClipboard(ui, nullptr);
  ASSERT_FALSE(clip->SetText("прежний"));
  std::promise<bool> opened;
  std::promise<void> release;
  std::thread holder([&] {
    const bool ok = ::OpenClipboard(nullptr) != 0;
    opened.set_value(ok);
    release.get_future().wait();
    if (ok) ::CloseClipboard();
  });
  // Waiting here makes sure the holder has tried to open the clipboard before the main thread uses
  // it.
  if (!opened.get_future().get()) {
    // FAIL returns from the test, so the holder must be released and joined first; destroying a
    // joinable std::thread terminates the process.
    release.set_value();
    holder.join();
    FAIL() << "the holder could not open the clipboard";
  }
  EXPECT_TRUE(clip->SetText("не войдёт").Is(kErrClipboardRefused));
  EXPECT_EQ(clip->Text(), "");
  release.set_value();
  holder.join();
  // The refused write must have left the earlier text in place.
  EXPECT_EQ(clip->Text(), "прежний");
  ASSERT_FALSE(clip->SetText("войдёт"));
  EXPECT_EQ(clip->Text(), "войдёт");
}

}  // namespace
}  // namespace win
