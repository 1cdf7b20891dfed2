/*
 * Keeps the text of a run without a desktop in a string, and defines the cut at the first NUL that
 * the other clipboards share.
 */
#include "win/clipboard.h"

#include <mutex>

namespace win {
namespace {

class MemoryClipboard : public Clipboard {
 public:
  explicit MemoryClipboard(Notice notice) : notice_(std::move(notice)) {}

  std::string Text() override {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

  base::Error SetText(const std::string& text) override {
    bool first;
    {
      std::lock_guard<std::mutex> lock(mu_);
      text_ = ClipboardCut(text);
      first = !announced_;
      announced_ = true;
    }
    // Called with the lock released, so the notice may use the clipboard itself; announced_, set
    // under the lock, lets one caller through.
    if (first && notice_) notice_(kWindowlessClipboard);
    return {};
  }

 private:
  Notice notice_;
  std::mutex mu_;
  std::string text_;        // guarded by mu_
  bool announced_ = false;  // guarded by mu_
};

}  // namespace

// Without a NUL, find gives npos and substr takes the whole text.
std::string ClipboardCut(const std::string& text) { return text.substr(0, text.find('\0')); }

std::unique_ptr<Clipboard> NewMemoryClipboard(Notice notice) {
  return std::make_unique<MemoryClipboard>(std::move(notice));
}

}  // namespace win
