// The Windows clipboard, reached directly from the calling thread (the
// clipboard is a system object, not a window's): OpenClipboard, then
// IsClipboardFormatAvailable / GetClipboardData (CF_UNICODETEXT) / GlobalLock
// to read, or EmptyClipboard, GlobalAlloc (GMEM_MOVEABLE) of the
// zero-terminated UTF-16 text and SetClipboardData (CF_UNICODETEXT) to write;
// CloseClipboard on every exit. Line ends are CR LF on the clipboard, LF in
// the program.
#include <windows.h>

#include <cstring>

#include "win/clipboard.h"
#include "win/desktop.h"
#include "win/wide_windows.h"

namespace win {
namespace {

// Another program may hold the clipboard for a moment: ten tries 20 ms apart,
// then the call fails (about 200 ms in all).
constexpr int kOpenTries = 10;
constexpr DWORD kOpenStepMs = 20;

// Holds the clipboard open for one call. The owner is a message-only window
// of the calling thread, made for the call: EmptyClipboard with no owner
// would leave SetClipboardData nothing to give the data to. The text stays
// on the clipboard after the window is gone (it is not rendered late).
class OpenBoard {
 public:
  OpenBoard() {
    owner_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    for (int i = 0; i < kOpenTries && !open_; ++i) {
      if (i > 0) ::Sleep(kOpenStepMs);
      open_ = ::OpenClipboard(owner_) != 0;
    }
  }
  ~OpenBoard() {
    if (open_) ::CloseClipboard();
    if (owner_ != nullptr) ::DestroyWindow(owner_);
  }
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;

  bool open() const { return open_; }

 private:
  HWND owner_ = nullptr;
  bool open_ = false;
};

std::wstring WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return Wide(out);
}

std::string WithLf(std::wstring_view wide) {
  std::string text = Narrow(wide), out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

class WindowsClipboard : public Clipboard {
 public:
  std::string Text() override {
    OpenBoard board;
    if (!board.open() || !::IsClipboardFormatAvailable(CF_UNICODETEXT)) return {};
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return {};
    const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data));
    if (chars == nullptr) return {};
    // The block may be larger than the text, and a careless program may leave
    // out the terminator: read no further than the block.
    const size_t max_chars = ::GlobalSize(data) / sizeof(wchar_t);
    size_t n = 0;
    while (n < max_chars && chars[n] != L'\0') ++n;
    std::string text = WithLf(std::wstring_view(chars, n));
    ::GlobalUnlock(data);
    return text;
  }

  base::Error SetText(const std::string& text) override {
    const std::wstring wide = WithCrLf(ClipboardCut(text));
    OpenBoard board;
    if (!board.open() || !::EmptyClipboard()) return kErrClipboardRefused;
    if (wide.empty()) return {};
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return kErrClipboardMemory;
    void* dst = ::GlobalLock(block);
    if (dst == nullptr) {
      ::GlobalFree(block);
      return kErrClipboardMemory;
    }
    std::memcpy(dst, wide.c_str(), bytes);
    ::GlobalUnlock(block);
    if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
      ::GlobalFree(block);  // still ours: the clipboard did not take it
      return kErrClipboardRefused;
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Clipboard> NewClipboard(base::Loop& /*ui*/, Notice notice) {
  if (!HasDesktop()) return NewMemoryClipboard(std::move(notice));
  return std::make_unique<WindowsClipboard>();
}

}  // namespace win
