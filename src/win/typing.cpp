#include "win/typing.h"

#include <mutex>

#include "base/utf8.h"
#include "win/clipboard.h"

namespace win {
namespace {

constexpr std::chrono::milliseconds kModifierStep{25};
constexpr std::chrono::milliseconds kTypePause{15};
constexpr std::chrono::milliseconds kBackspacePause{25};
constexpr std::chrono::milliseconds kTypeEnd{50};
// How often the waits for the clipboard look for news.
constexpr std::chrono::milliseconds kClipPoll{2};

// One typing or clipboard sequence at a time in the whole process, and what
// the clipboard held before our offers, shared by every typer of the process
// (dictations can overlap).
struct Shared {
  std::mutex mu;
  ClipboardOwner* owner = nullptr;  // whose offers `ours` counts
  ClipContent saved;                // guarded by mu
  uint64_t ours = 0;                // guarded by mu: our offer that `saved` goes back over
};

Shared& State() {
  static Shared shared;
  return shared;
}

std::mutex& SequenceLock() { return State().mu; }

}  // namespace

std::string NotTakenText(std::string_view title) {
  return "Окно «" + std::string(title) + "» не взяло текст — он оставлен в буфере обмена";
}

int64_t BackspacesFor(std::string_view typed) {
  int64_t n = 0;
  for (size_t i = 0; i < typed.size();) {
    if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') {
      i += 2;
    } else {
      int len = 1;
      base::utf8::Decode(typed, i, &len);
      i += static_cast<size_t>(len);
    }
    ++n;
  }
  return n;
}

std::u32string KeysFor(std::string_view text) {
  std::u32string keys;
  for (size_t i = 0; i < text.size();) {
    int len = 1;
    char32_t cp = base::utf8::Decode(text, i, &len);
    i += static_cast<size_t>(len);
    if (cp == U'\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      cp = U'\n';
    }
    if (cp != 0) keys += cp;
  }
  return keys;
}

Typer::Typer(KeyInput& keys, ClipboardOwner& clip, DesktopWindows& desk, base::Clock& clock,
             base::Sleeper& sleeper, Log log)
    : keys_(keys),
      clip_(clip),
      desk_(desk),
      clock_(clock),
      sleeper_(sleeper),
      log_(std::move(log)) {}

void Typer::WaitModifiers(uint32_t held) {
  for (auto waited = std::chrono::milliseconds(0); waited < kModifierWait && keys_.Held(held);
       waited += kModifierStep) {
    sleeper_.Sleep(kModifierStep);
  }
}

base::Error Typer::SendKeys(std::u32string_view keys, std::chrono::milliseconds pause) {
  std::vector<KeyBatch> plan = keys_.Plan(keys, pause);
  base::Error err;
  for (size_t i = 0; i < plan.size() && !err; ++i) {
    err = keys_.Prepare(i);
    if (err) break;
    if (plan[i].settle.count() > 0) sleeper_.Sleep(plan[i].settle);
    err = keys_.Send(i);
    if (plan[i].pause.count() > 0) sleeper_.Sleep(plan[i].pause);
  }
  keys_.Restore();
  sleeper_.Sleep(kTypeEnd);
  return err;
}

ClipContent Typer::Remembered() {
  Shared& s = State();
  if (s.owner != &clip_ || s.ours == 0 || !clip_.Holds(s.ours)) {
    s.owner = &clip_;
    s.saved = clip_.Snapshot();
  }
  return s.saved;
}

void Typer::SetOurs(uint64_t offer) {
  State().owner = &clip_;
  State().ours = offer;
}

Typer::Outcome Typer::WaitRead(uint64_t offer, uint64_t client) {
  const auto deadline = clock_.Now() + kReadWait;
  for (;;) {
    while (std::optional<ClipNotice> n = clip_.Next()) {
      if (n->offer != offer) continue;
      if (n->kind == ClipNotice::Kind::kLost) return Outcome::kLost;
      // A clipboard manager reads every new content at once; only the
      // target's own read means the paste is done.
      if (client == 0 || n->client == client) return Outcome::kRead;
    }
    if (clock_.Now() >= deadline) return Outcome::kNone;
    sleeper_.Sleep(kClipPoll);
  }
}

void Typer::Restore(const ClipContent& before, uint64_t offer) {
  SetOurs(offer);
  if (before.empty() || !clip_.Holds(offer)) return;  // nothing to put back, or not ours
  base::Error err;
  uint64_t back = clip_.Offer(before, &err);
  if (back != 0) SetOurs(back);
}

base::Error Typer::TypeText(Window target, std::string_view text, uint32_t held) {
  std::lock_guard<std::mutex> lock(SequenceLock());
  WindowFacts facts = desk_.Facts(target);
  if (KeyByKeyClass(facts.class_name)) {
    WaitModifiers(held);
    return SendKeys(KeysFor(text), kTypePause);
  }
  ClipContent before = Remembered();
  base::Error err;
  uint64_t offer = clip_.OfferText(ClipboardCut(std::string(text)), &err);
  if (offer == 0) return err;
  WaitModifiers(held);
  if (base::Error chord = keys_.Chord(kVkV)) {
    Restore(before, offer);
    return chord;
  }
  switch (WaitRead(offer, facts.client)) {
    case Outcome::kRead:
      Restore(before, offer);
      break;
    case Outcome::kLost:
      SetOurs(0);  // the user's own copy: leave it
      break;
    case Outcome::kNone:
      SetOurs(offer);  // the text stays; `before` is still what to put back later
      if (log_) log_(NotTakenText(facts.title));
      break;
  }
  return {};
}

base::Error Typer::TypeKeys(std::string_view text, uint32_t held) {
  std::lock_guard<std::mutex> lock(SequenceLock());
  WaitModifiers(held);
  return SendKeys(KeysFor(text), kTypePause);
}

base::Error Typer::Erase(std::string_view typed, uint32_t held) {
  int64_t n = BackspacesFor(typed);
  if (n <= 0) return {};
  std::lock_guard<std::mutex> lock(SequenceLock());
  WaitModifiers(held);
  return SendKeys(std::u32string(static_cast<size_t>(n), U'\b'), kBackspacePause);
}

std::string Typer::Selection(uint32_t held) {
  std::lock_guard<std::mutex> lock(SequenceLock());
  ClipContent before = Remembered();
  base::Error err;
  uint64_t offer = clip_.Offer({}, &err);
  if (offer == 0) return {};
  WaitModifiers(held);
  if (keys_.Chord(kVkC)) {
    Restore(before, offer);
    return {};
  }
  // The copy lands when the window takes the clipboard, however late.
  const auto deadline = clock_.Now() + kCopyWait;
  while (clip_.Holds(offer) && clock_.Now() < deadline) sleeper_.Sleep(kClipPoll);
  if (clip_.Holds(offer)) {
    Restore(before, offer);
    return {};
  }
  std::string copied = clip_.Text();
  SetOurs(0);
  if (!before.empty()) {
    uint64_t back = clip_.Offer(before, &err);
    if (back != 0) SetOurs(back);
  }
  return copied;
}

std::string Typer::ClipboardText() {
  std::lock_guard<std::mutex> lock(SequenceLock());
  return clip_.Text();
}

base::Error Typer::SetClipboardText(std::string_view text) {
  std::lock_guard<std::mutex> lock(SequenceLock());
  base::Error err;
  clip_.OfferText(ClipboardCut(std::string(text)), &err);
  SetOurs(0);  // this text is the user's now: nothing is to come back over it
  return err;
}

}  // namespace win
