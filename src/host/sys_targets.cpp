/*
 * Types pieces of text into the window that was active when the target was made, and can later
 * replace what it typed. The first failure is final: from then on pieces gather in lost_ and go to
 * the clipboard instead. TypingMemory outlives a single target and decides whether the first piece
 * needs a blank to join text typed earlier. The selection has its own mutex and is read before mu_
 * is taken, so the two locks are never held together.
 */
#include "host/sys_targets.h"

#include "base/utf8.h"

namespace host {
namespace {

constexpr std::chrono::minutes kContinueWithin{30};

// Gives 0 for empty text, which Continues takes as nothing to continue.
char32_t LastChar(const std::string& text) {
  std::string_view last = base::utf8::Last(text, 1);
  int len = 0;
  return last.empty() ? 0 : base::utf8::Decode(last, 0, &len);
}

std::string WithoutLeadingBlanks(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    int len = 1;
    if (!base::utf8::IsSpace(base::utf8::Decode(text, i, &len))) break;
    i += static_cast<size_t>(len);
  }
  return text.substr(i);
}

class ForegroundTarget : public SysTarget {
 public:
  explicit ForegroundTarget(ForegroundSeams seams) : s_(std::move(seams)) {
    window_ = s_.desk.Active();
    title_ = s_.desk.Facts(window_).title;
  }

  void Insert(const std::string& piece) override {
    std::string text = piece;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!lost_.empty()) return Lose(text);
    }
    // Read before anything is typed, since typing replaces the selection and the answer would be
    // lost.
    const bool selected = !SelectionOnce().empty();
    std::lock_guard<std::mutex> lock(mu_);
    if (window_ == 0 || !win::Activate(s_.desk, s_.sleeper, window_)) return Lose(text);
    if (inserted_.empty() && !lead_decided_) {
      lead_decided_ = true;
      // Decided once, for the first piece: if "Done." went into this window ten minutes ago,
      // "Next" is typed as " Next". Over a selection no blank is added, because the text takes the
      // selection's place.
      const bool lead = !selected && s_.memory.Continues(window_, s_.clock.Now());
      if (lead && !text.empty() && text[0] != ' ' && text[0] != '\n' && text[0] != '\r') {
        text = " " + text;
        blank_ = true;
      }
    }
    if (s_.typer.TypeText(window_, text, s_.held)) return Lose(text);
    inserted_ += text;
    // An empty piece is not recorded: it would set the last character to 0 and break the
    // continuation.
    if (!text.empty()) s_.memory.Typed(window_, text, s_.clock.Now());
  }

  std::string Name() override { return "window:" + title_; }

  bool ReplaceSession(const std::string& old_text, const std::string& new_text) override {
    const std::string selection = SelectionOnce();
    std::lock_guard<std::mutex> lock(mu_);
    if (!lost_.empty() || window_ == 0 || !win::Activate(s_.desk, s_.sleeper, window_))
      return false;
    if (!selection.empty() && inserted_.empty() && old_text == selection) {
      // Typing over the still-selected text replaces it.
      if (s_.typer.TypeText(window_, new_text, s_.held)) return false;
      inserted_ = new_text;
      return true;
    }
    // Our own leading blank is not part of the session's text.
    const std::string typed = blank_ ? inserted_.substr(1) : inserted_;
    // Compared without regard to line ends, so "a\r\nb" matches a typed "a\nb". Any other
    // difference means the window does not hold the expected text, and nothing is erased.
    if (Normal(old_text) != Normal(typed)) return false;
    if (base::utf8::Utf16Length(old_text) > kMaxErase) return false;
    // Erases the text without our leading blank, which stays in the window and is therefore put
    // back into inserted_ below.
    if (s_.typer.Erase(typed, s_.held)) return false;
    if (s_.typer.TypeText(window_, new_text, s_.held)) return false;
    inserted_ = (blank_ ? " " : "") + new_text;
    return true;
  }

  std::string Selection() override { return SelectionOnce(); }

  std::string InsertedText() override {
    std::lock_guard<std::mutex> lock(mu_);
    return inserted_;
  }
  std::string LostText() override {
    std::lock_guard<std::mutex> lock(mu_);
    return lost_;
  }
  std::string Title() override { return title_; }

 private:
  // The session's text has CR LF paragraph breaks; typed text may have LF.
  static std::string Normal(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    return out;
  }

  std::string SelectionOnce() {
    std::lock_guard<std::mutex> lock(selection_mu_);
    // An unset optional means not asked yet, so an empty selection is remembered too and the
    // window is asked only once.
    if (!selection_) selection_ = window_ != 0 ? s_.typer.Selection(s_.held) : std::string();
    return *selection_;
  }

  // Under mu_: from now on every piece goes to the clipboard, all of it.
  void Lose(const std::string& text) {
    // Setting the clipboard replaces its content, so the whole of lost_ is written each time:
    // after "one" and " two" it holds "one two".
    lost_ += text;
    s_.typer.SetClipboardText(WithoutLeadingBlanks(lost_)).IgnoreError();
    if (s_.on_lost) s_.on_lost();
  }

  ForegroundSeams s_;
  win::Window window_ = 0;
  std::string title_;
  std::mutex selection_mu_;
  std::optional<std::string> selection_;  // guarded by selection_mu_
  std::mutex mu_;
  std::string inserted_;       // guarded by mu_
  std::string lost_;           // guarded by mu_
  bool lead_decided_ = false;  // guarded by mu_
  bool blank_ = false;         // guarded by mu_: we typed a blank before the first piece
};

}  // namespace

void TypingMemory::Typed(win::Window w, const std::string& text,
                         std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  window_ = w;
  last_ = LastChar(text);
  when_ = at;
}

bool TypingMemory::Continues(win::Window w, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // The same window, a last character that is not a blank, and less than 30 minutes; at exactly 30
  // the text no longer continues.
  return w != 0 && w == window_ && last_ != 0 && !base::utf8::IsSpace(last_) &&
         now - when_ < kContinueWithin;
}

std::unique_ptr<SysTarget> NewForegroundTarget(ForegroundSeams seams) {
  return std::make_unique<ForegroundTarget>(std::move(seams));
}

}  // namespace host
