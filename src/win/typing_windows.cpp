// The Windows clipboard owner: a message-only window on a thread of its
// own. An offer empties the clipboard and announces its formats for delayed
// rendering (SetClipboardData with no data); WM_RENDERFORMAT renders one
// while the reader holds the clipboard open, which names the reader
// (GetOpenClipboardWindow, then its process). The loss of the clipboard is
// heard as WM_DESTROYCLIPBOARD and, through AddClipboardFormatListener, as
// WM_CLIPBOARDUPDATE with a sequence number (GetClipboardSequenceNumber) that
// is not ours. WM_RENDERALLFORMATS at the end leaves the content behind.
// Snapshots copy every memory format (EnumClipboardFormats; CF_DIB,
// CF_HDROP and registered formats included, GDI handles left out).
#include <windows.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "win/clipboard.h"
#include "win/typing.h"
#include "win/wide_windows.h"

namespace win {
namespace {

constexpr UINT kCallMessage = WM_APP + 1;
constexpr DWORD kCallWaitMs = 5000;
constexpr int kOpenTries = 10;
constexpr DWORD kOpenStepMs = 20;
constexpr wchar_t kClassName[] = L"SlogarClipboardOwner";

// Formats whose handle is not global memory, or that the system makes from
// another format by itself.
bool CopyableFormat(UINT f) {
  switch (f) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
    case CF_TEXT:
    case CF_OEMTEXT:
    case CF_LOCALE:
      return false;
    default:
      return !(f >= CF_PRIVATEFIRST && f <= CF_GDIOBJLAST);
  }
}

std::string FormatName(UINT f) {
  if (f < 0xC000) return "#" + std::to_string(f);
  wchar_t name[256] = {};
  int n = ::GetClipboardFormatNameW(f, name, 256);
  return n > 0 ? Narrow(std::wstring_view(name, static_cast<size_t>(n))) : "#" + std::to_string(f);
}

UINT FormatId(const std::string& name) {
  if (!name.empty() && name[0] == '#') {
    UINT id = 0;
    for (size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
      id = id * 10 + (name[i] - '0');
    return id;
  }
  return ::RegisterClipboardFormatW(Wide(name).c_str());
}

// The text as CF_UNICODETEXT bytes: CR LF line ends, a terminating zero.
std::string UnicodeTextBytes(const std::string& text) {
  std::wstring wide;
  const std::wstring plain = Wide(text);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == L'\n' && (i == 0 || plain[i - 1] != L'\r')) wide += L'\r';
    wide += plain[i];
  }
  wide += L'\0';
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

std::string TextOfBytes(const std::string& bytes) {
  std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  wide.resize(std::wcslen(wide.c_str()));
  std::string out, utf8 = Narrow(wide);
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

HGLOBAL Block(const std::string& data) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, data.empty() ? 1 : data.size());
  if (block == nullptr) return nullptr;
  void* dst = ::GlobalLock(block);
  if (dst == nullptr) {
    ::GlobalFree(block);
    return nullptr;
  }
  if (!data.empty()) std::memcpy(dst, data.data(), data.size());
  ::GlobalUnlock(block);
  return block;
}

class WinClipboardOwner : public ClipboardOwner {
 public:
  WinClipboardOwner() {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([this, made = std::move(made)]() mutable { Loop(made); });
    hwnd_ = window.get();
  }

  ~WinClipboardOwner() override {
    if (hwnd_ != nullptr) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  bool ok() const { return hwnd_ != nullptr; }

  ClipContent Snapshot() override {
    ClipContent out;
    Call([&] { out = owned_ ? content_ : Copy(); });
    return out;
  }

  std::string Text() override {
    std::string out;
    Call([&] {
      const ClipContent content = owned_ ? content_ : Copy(CF_UNICODETEXT);
      for (const ClipFormat& f : content) {
        if (f.name == "#13") out = TextOfBytes(f.data);
      }
    });
    return out;
  }

  uint64_t OfferText(const std::string& text, base::Error* err) override {
    return Offer({{"#13", UnicodeTextBytes(text)}}, err);
  }

  uint64_t Offer(const ClipContent& content, base::Error* err) override {
    uint64_t offer = 0;
    if (!Call([&] { offer = Own(content); }) || offer == 0) {
      *err = kErrClipboardRefused;
      return 0;
    }
    return offer;
  }

  bool Holds(uint64_t offer) override {
    std::lock_guard<std::mutex> lock(mu_);
    return offer != 0 && offer == holding_;
  }

  std::optional<ClipNotice> Next() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (notices_.empty()) return std::nullopt;
    ClipNotice n = notices_.front();
    notices_.pop_front();
    return n;
  }

 private:
  // Runs `fn` on the window's thread and waits; false when it did not run.
  bool Call(const std::function<void()>& fn) {
    if (hwnd_ == nullptr) return false;
    if (std::this_thread::get_id() == thread_.get_id()) {
      fn();
      return true;
    }
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(hwnd_, kCallMessage, 0, reinterpret_cast<LPARAM>(&fn), SMTO_NORMAL,
                                 kCallWaitMs, &result) != 0;
  }

  void Loop(std::promise<HWND>& made) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    ::RegisterClassW(&wc);  // fails harmlessly when a second owner registers it again
    HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, this);
    if (hwnd != nullptr) ::AddClipboardFormatListener(hwnd);
    made.set_value(hwnd);
    if (hwnd == nullptr) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      ::SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinClipboardOwner*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kCallMessage:
        (*reinterpret_cast<const std::function<void()>*>(lp))();
        return 0;
      case WM_RENDERFORMAT:
        self->Render(static_cast<UINT>(wp), true);
        return 0;
      case WM_RENDERALLFORMATS:
        self->RenderAll();
        return 0;
      case WM_DESTROYCLIPBOARD:
        if (!self->emptying_) self->Lost();
        return 0;
      case WM_CLIPBOARDUPDATE:
        if (::GetClipboardOwner() != hwnd && ::GetClipboardSequenceNumber() != self->seq_)
          self->Lost();
        return 0;
      case WM_CLOSE:
        ::RemoveClipboardFormatListener(hwnd);
        ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  bool Open() {
    for (int i = 0; i < kOpenTries; ++i) {
      if (i > 0) ::Sleep(kOpenStepMs);
      if (::OpenClipboard(hwnd_)) return true;
    }
    return false;
  }

  uint64_t Own(const ClipContent& content) {
    if (!Open()) return 0;
    emptying_ = true;
    const bool emptied = ::EmptyClipboard() != 0;
    emptying_ = false;
    if (emptied) {
      for (const ClipFormat& f : content) ::SetClipboardData(FormatId(f.name), nullptr);
    }
    ::CloseClipboard();
    if (!emptied) return 0;
    content_ = content;
    owned_ = true;
    seq_ = ::GetClipboardSequenceNumber();
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = ++offers_;
    return holding_;
  }

  void Lost() {
    if (!owned_) return;
    owned_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(ClipNotice{ClipNotice::Kind::kLost, holding_, 0});
    holding_ = 0;
  }

  // Renders one format into the open clipboard; with `reader`, the process
  // that holds the clipboard open is told as its reader.
  void Render(UINT format, bool reader) {
    for (const ClipFormat& f : content_) {
      if (FormatId(f.name) != format) continue;
      HGLOBAL block = Block(f.data);
      if (block == nullptr || ::SetClipboardData(format, block) == nullptr) {
        if (block != nullptr) ::GlobalFree(block);
        return;
      }
      seq_ = ::GetClipboardSequenceNumber();
      if (!reader) return;
      DWORD pid = 0;
      HWND opener = ::GetOpenClipboardWindow();
      if (opener != nullptr) ::GetWindowThreadProcessId(opener, &pid);
      std::lock_guard<std::mutex> lock(mu_);
      notices_.push_back(ClipNotice{ClipNotice::Kind::kRead, holding_, pid});
      return;
    }
  }

  void RenderAll() {
    if (!owned_ || !::OpenClipboard(hwnd_)) return;
    if (::GetClipboardOwner() == hwnd_) {
      for (const ClipFormat& f : content_) Render(FormatId(f.name), false);
    }
    ::CloseClipboard();
  }

  // The clipboard's memory formats (only `only` when given), within the caps.
  ClipContent Copy(UINT only = 0) {
    ClipContent out;
    if (!Open()) return out;
    const auto deadline = std::chrono::steady_clock::now() + kClipSnapshotTime;
    size_t total = 0;
    for (UINT f = ::EnumClipboardFormats(0); f != 0; f = ::EnumClipboardFormats(f)) {
      if ((only != 0 && f != only) || !CopyableFormat(f)) continue;
      if (std::chrono::steady_clock::now() >= deadline) break;
      HANDLE data = ::GetClipboardData(f);
      if (data == nullptr) continue;
      const size_t size = ::GlobalSize(data);
      if (size > kClipFormatCap || total + size > kClipTotalCap) continue;
      const void* src = ::GlobalLock(data);
      if (src == nullptr) continue;
      out.push_back(ClipFormat{FormatName(f), std::string(static_cast<const char*>(src), size)});
      ::GlobalUnlock(data);
      total += size;
    }
    ::CloseClipboard();
    return out;
  }

  HWND hwnd_ = nullptr;
  std::thread thread_;

  // The window thread's own.
  ClipContent content_;
  bool owned_ = false;
  bool emptying_ = false;
  DWORD seq_ = 0;

  std::mutex mu_;
  std::deque<ClipNotice> notices_;  // guarded by mu_
  uint64_t offers_ = 0;             // guarded by mu_
  uint64_t holding_ = 0;            // guarded by mu_
};

}  // namespace

std::unique_ptr<ClipboardOwner> NewClipboardOwner(base::Error* err) {
  auto owner = std::make_unique<WinClipboardOwner>();
  if (!owner->ok()) {
    *err = kErrNoWindows;
    return nullptr;
  }
  return owner;
}

}  // namespace win
