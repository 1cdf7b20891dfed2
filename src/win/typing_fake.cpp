#include "win/typing_fake.h"

#include <algorithm>
#include <deque>

#include "base/utf8.h"

namespace win {

struct FakeDesk::State {
  explicit State(base::Clock& c) : clock(c) {}

  struct Win {
    FakeWindowTraits traits;
    std::string typed;
  };
  struct Due {
    std::chrono::steady_clock::time_point at;
    uint64_t seq;
    std::function<void()> run;  // called under `mu`
  };

  base::Clock& clock;
  std::mutex mu;
  std::map<Window, Win> windows;
  Window next_window = 0x1000;
  Window active = 0;
  ClipContent content;
  uint64_t offer = 0;  // ours on the clipboard now; 0: another program's
  uint64_t next_offer = 0;
  std::deque<ClipNotice> notices;
  std::vector<uint64_t> managers;
  std::vector<Due> due;
  uint64_t next_due = 0;
  std::chrono::steady_clock::time_point held_until;
  std::vector<std::u32string> batches;
  std::vector<uint32_t> chords;
  std::vector<std::u32string> plan;
  std::vector<std::function<void(Window)>> followers;
  int snapshots = 0;

  // Runs what is due by now, earliest first. Call under `mu`.
  void Pump() {
    const auto now = clock.Now();
    for (;;) {
      auto next = std::min_element(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (next == due.end() || next->at > now) return;
      std::function<void()> run = std::move(next->run);
      due.erase(next);
      run();
    }
  }
  void Later(std::chrono::milliseconds after, std::function<void()> run) {
    due.push_back(Due{clock.Now() + after, next_due++, std::move(run)});
  }
  std::string ClipText() const {
    for (const ClipFormat& f : content) {
      if (f.name == kFakeTextFormat) return f.data;
    }
    return {};
  }
  void TakenByOther(ClipContent c) {
    if (offer != 0) notices.push_back(ClipNotice{ClipNotice::Kind::kLost, offer, 0});
    offer = 0;
    content = std::move(c);
  }
  uint64_t Own(ClipContent c) {
    content = std::move(c);
    offer = ++next_offer;
    for (uint64_t m : managers) notices.push_back(ClipNotice{ClipNotice::Kind::kRead, offer, m});
    return offer;
  }
  void Receive(Window w, std::u32string_view keys) {
    auto it = windows.find(w);
    if (it == windows.end()) return;
    std::string& typed = it->second.typed;
    for (char32_t cp : keys) {
      if (cp == U'\b') {
        if (!typed.empty()) {
          size_t cut = typed.size() - 1;
          while (cut > 0 && (static_cast<unsigned char>(typed[cut]) & 0xC0) == 0x80) --cut;
          typed.resize(cut);
        }
      } else {
        base::utf8::Append(&typed, cp);
      }
    }
  }
};

namespace {

using State = FakeDesk::State;

class FakeKeys : public KeyInput {
 public:
  explicit FakeKeys(std::shared_ptr<State> s) : s_(std::move(s)) {}

  bool Held(uint32_t) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->clock.Now() < s_->held_until;
  }

  std::vector<KeyBatch> Plan(std::u32string_view keys, std::chrono::milliseconds pause) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->plan.clear();
    std::vector<KeyBatch> plan;
    for (size_t i = 0; i < keys.size(); i += kXBatchKeys) {
      s_->plan.emplace_back(keys.substr(i, kXBatchKeys));
      plan.push_back(KeyBatch{s_->plan.back(), {}, pause});
    }
    return plan;
  }

  base::Error Prepare(size_t) override { return {}; }

  base::Error Send(size_t i) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    if (i >= s_->plan.size()) return {};
    s_->batches.push_back(s_->plan[i]);
    s_->Receive(s_->active, s_->plan[i]);
    return {};
  }

  void Restore() override {}

  base::Error Chord(uint32_t vk) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    s_->chords.push_back(vk);
    auto it = s_->windows.find(s_->active);
    if (it == s_->windows.end()) return {};
    const FakeWindowTraits& traits = it->second.traits;
    Window w = it->first;
    State* s = s_.get();
    if (vk == kVkV && traits.paste_lag.count() >= 0) {
      s_->Later(traits.paste_lag, [s, w, client = traits.client] {
        // The window reads whatever the clipboard holds when it gets to it.
        s->Receive(w, KeysFor(s->ClipText()));
        if (s->offer != 0)
          s->notices.push_back(ClipNotice{ClipNotice::Kind::kRead, s->offer, client});
      });
    } else if (vk == kVkC && traits.copy_lag.count() >= 0) {
      s_->Later(traits.copy_lag, [s, text = traits.selection] { s->TakenByOther(FakeText(text)); });
    }
    return {};
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeOwner : public ClipboardOwner {
 public:
  explicit FakeOwner(std::shared_ptr<State> s) : s_(std::move(s)) {}

  ClipContent Snapshot() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    ++s_->snapshots;
    return s_->content;
  }

  std::string Text() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    return s_->ClipText();
  }

  uint64_t OfferText(const std::string& text, base::Error*) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    return s_->Own(FakeText(text));
  }

  uint64_t Offer(const ClipContent& content, base::Error*) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    return s_->Own(content);
  }

  bool Holds(uint64_t offer) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    return offer != 0 && s_->offer == offer;
  }

  std::optional<ClipNotice> Next() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    if (s_->notices.empty()) return std::nullopt;
    ClipNotice n = s_->notices.front();
    s_->notices.pop_front();
    return n;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeWindows : public DesktopWindows {
 public:
  explicit FakeWindows(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Window Active() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->Pump();
    return s_->active;
  }

  WindowFacts Facts(Window w) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->windows.find(w);
    if (it == s_->windows.end()) return {};
    const FakeWindowTraits& traits = it->second.traits;
    return WindowFacts{TitleText(traits.title), traits.class_name, 1, traits.client, false};
  }

  void Raise(Window w) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->windows.find(w);
    if (it != s_->windows.end() && it->second.traits.raisable) s_->active = w;
  }

  std::optional<Caret> CaretPos() override { return std::nullopt; }

  void Follow(std::function<void(Window)> changed) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->followers.push_back(std::move(changed));
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

ClipContent FakeText(const std::string& text) { return {ClipFormat{kFakeTextFormat, text}}; }

FakeDesk::FakeDesk(base::Clock& clock)
    : state_(std::make_shared<State>(clock)),
      keys_(std::make_unique<FakeKeys>(state_)),
      owner_(std::make_unique<FakeOwner>(state_)),
      windows_(std::make_unique<FakeWindows>(state_)) {
  state_->held_until = clock.Now();
}

FakeDesk::~FakeDesk() = default;

KeyInput& FakeDesk::keys() { return *keys_; }
ClipboardOwner& FakeDesk::owner() { return *owner_; }
DesktopWindows& FakeDesk::windows() { return *windows_; }

Window FakeDesk::AddWindow(FakeWindowTraits traits) {
  Window w;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    w = state_->next_window++;
    state_->windows[w] = State::Win{std::move(traits), {}};
  }
  SetActive(w);
  return w;
}

void FakeDesk::SetActive(Window w) {
  std::vector<std::function<void(Window)>> followers;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->active = w;
    followers = state_->followers;
  }
  for (auto& f : followers) f(w);
}

std::string FakeDesk::Typed(Window w) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->Pump();
  auto it = state_->windows.find(w);
  return it == state_->windows.end() ? std::string() : it->second.typed;
}

ClipContent FakeDesk::Content() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->Pump();
  return state_->content;
}

void FakeDesk::CopyLater(ClipContent content, std::chrono::milliseconds after) {
  std::lock_guard<std::mutex> lock(state_->mu);
  State* s = state_.get();
  state_->Later(after, [s, c = std::move(content)] { s->TakenByOther(c); });
  if (after.count() <= 0) state_->Pump();
}

void FakeDesk::AddManager(uint64_t client) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->managers.push_back(client);
}

void FakeDesk::HoldModifiers(std::chrono::milliseconds until) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->held_until = state_->clock.Now() + until;
}

std::vector<std::u32string> FakeDesk::batches() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->batches;
}

std::vector<uint32_t> FakeDesk::chords() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->chords;
}

int FakeDesk::snapshots() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->snapshots;
}

}  // namespace win
