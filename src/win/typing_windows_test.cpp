// The Windows clipboard owner and keyboard, on the system itself (under
// wine in the cross-built tree).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/task.h"
#include "win/clipboard.h"
#include "win/foreground.h"
#include "win/keyinput.h"
#include "win/typing.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// CF_UNICODETEXT bytes of `text`, with the terminating zero.
std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

// A 1x1 24-bit device-independent bitmap: its header and one padded pixel.
std::string TinyDib() {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 1;
  h.biHeight = 1;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = 4;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  dib += std::string("\x10\x20\x30\x00", 4);
  return dib;
}

bool Has(const ClipContent& content, const ClipFormat& f) {
  return std::find(content.begin(), content.end(), f) != content.end();
}

std::unique_ptr<ClipboardOwner> Owner() {
  base::Error err;
  auto owner = NewClipboardOwner(&err);
  EXPECT_TRUE(owner != nullptr) << err.text();
  return owner;
}

// Text, a bitmap and a registered format go through a snapshot, an offer
// and the restore; a reader's read is heard, and so is the loss.
TEST(TypingWindowsTest, SnapshotOfferAndRestoreKeepEveryFormat) {
  const ClipContent user = {{"#13", Utf16Bytes(L"прежний текст")},
                            {"#8", TinyDib()},
                            {"Slogar Test Format", std::string("\x01\x02\0\x03", 4)}};
  auto someone = Owner();
  auto ours = Owner();
  ASSERT_TRUE(someone && ours);
  base::Error err;
  const uint64_t theirs = someone->Offer(user, &err);
  ASSERT_NE(theirs, 0u) << err.text();
  ClipContent snapshot = ours->Snapshot();
  for (const ClipFormat& f : user) EXPECT_TRUE(Has(snapshot, f)) << f.name;

  const uint64_t offer = ours->OfferText("новый\nтекст", &err);
  ASSERT_NE(offer, 0u) << err.text();
  EXPECT_FALSE(someone->Holds(theirs));
  bool lost = false;
  while (auto n = someone->Next()) lost = lost || n->kind == ClipNotice::Kind::kLost;
  EXPECT_TRUE(lost);

  // Another program's read, rendered late, names the reading process.
  base::TaskLoop loop;
  auto reader = NewClipboard(loop, nullptr);
  EXPECT_EQ(reader->Text(), "новый\nтекст");
  std::optional<ClipNotice> read = ours->Next();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, ClipNotice::Kind::kRead);
  EXPECT_EQ(read->offer, offer);
  EXPECT_EQ(read->client, ::GetCurrentProcessId());

  ASSERT_NE(ours->Offer(snapshot, &err), 0u) << err.text();
  auto third = Owner();
  ClipContent back = third->Snapshot();
  for (const ClipFormat& f : user) EXPECT_TRUE(Has(back, f)) << f.name;
  EXPECT_EQ(third->Text(), "прежний текст");
}

// A format over 16 MiB stays out of a snapshot; the others are kept.
TEST(TypingWindowsTest, SnapshotsLeaveOutFormatsOverTheCap) {
  auto someone = Owner();
  auto ours = Owner();
  ASSERT_TRUE(someone && ours);
  base::Error err;
  const ClipFormat text{"#13", Utf16Bytes(L"текст")};
  ASSERT_NE(
      someone->Offer({text, {"Slogar Huge Format", std::string(kClipFormatCap + 1, 'v')}}, &err),
      0u);
  EXPECT_EQ(ours->Snapshot(), ClipContent{text});
}

// Unicode key events typed into an EDIT control of a window in front.
TEST(TypingWindowsTest, UnicodeKeysReachAnEditControl) {
  std::promise<std::pair<HWND, DWORD>> made;
  auto window = made.get_future();
  std::thread ui([&made] {
    HWND top = ::CreateWindowExW(0, L"STATIC", L"Проба", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    HWND box = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 300,
                                 200, top, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetForegroundWindow(top);
    ::SetFocus(box);
    made.set_value({box, ::GetCurrentThreadId()});
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::DestroyWindow(top);
  });
  const auto [edit, ui_thread] = window.get();
  base::Error err;
  auto keys = NewSystemKeyInput(&err);
  auto desk = NewDesktopWindows(&err);
  auto owner = Owner();
  Typer typer(*keys, *owner, *desk, base::SystemClock(), base::SystemSleeper(), nullptr);
  ASSERT_TRUE(typer.TypeKeys("Привет😀").ok());
  std::wstring text;
  for (int i = 0; i < 3000 && text != L"Привет😀"; ++i) {
    wchar_t buf[64] = {};
    ::GetWindowTextW(edit, buf, 64);
    text = buf;
    ::Sleep(10);
  }
  EXPECT_EQ(Narrow(text), "Привет😀");
  ::PostThreadMessageW(ui_thread, WM_QUIT, 0, 0);
  ui.join();
}

}  // namespace
}  // namespace win
