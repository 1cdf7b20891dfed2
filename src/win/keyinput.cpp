#include "win/keyinput.h"

#include <algorithm>
#include <map>

namespace win {
namespace {

constexpr uint32_t kVkLWin = 91;
constexpr uint32_t kVkRWin = 92;

class WinKeyInput : public KeyInput {
 public:
  explicit WinKeyInput(WinSeams seams) : seams_(std::move(seams)) {}

  bool Held(uint32_t also) override {
    for (uint32_t vk : {kVkControl, kVkMenu, kVkShift, kVkLWin, kVkRWin}) {
      if (seams_.down(vk)) return true;
    }
    return also != 0 && seams_.down(also);
  }

  std::vector<KeyBatch> Plan(std::u32string_view keys, std::chrono::milliseconds pause) override {
    batches_.clear();
    std::vector<KeyBatch> plan;
    for (char32_t cp : keys) {
      std::vector<WinKey> events = WinKeysFor(std::u32string_view(&cp, 1));
      for (size_t e = 0; e < events.size(); ++e) {
        if (batches_.empty() || batches_.back().size() == kWinBatchEvents) {
          batches_.emplace_back();
          plan.push_back(KeyBatch{{}, {}, pause});
        }
        batches_.back().push_back(events[e]);
        if (e == 0) plan.back().keys += cp;  // the batch where its first event goes
      }
    }
    return plan;
  }

  base::Error Prepare(size_t) override { return {}; }

  base::Error Send(size_t i) override {
    if (i >= batches_.size()) return {};
    return seams_.send(batches_[i]) ? base::Error() : kErrKeysRefused;
  }

  void Restore() override { batches_.clear(); }

  base::Error Chord(uint32_t vk) override {
    const uint16_t key = static_cast<uint16_t>(vk);
    const WinKey events[] = {
        {kVkControl, 0, 0}, {key, 0, 0}, {key, 0, kKeyUp}, {kVkControl, 0, kKeyUp}};
    return seams_.send(events) ? base::Error() : kErrKeysRefused;
  }

 private:
  WinSeams seams_;
  std::vector<std::vector<WinKey>> batches_;
};

// One batch of the X11 plan: keys of one layout group, or characters put on
// spare keycodes for the batch.
struct XBatch {
  bool remapped = false;
  int group = 0;
  std::vector<std::pair<uint32_t, uint32_t>> remap;  // keycode, keysym
  std::vector<XKeyboard::Key> keys;
};

class XKeyInput : public KeyInput {
 public:
  explicit XKeyInput(XKeyboard& keyboard) : kb_(keyboard) {}

  ~XKeyInput() override {
    for (const auto& [keycode, keysym] : on_spares_) kb_.Remap(keycode, 0);
    if (!on_spares_.empty()) kb_.Sync();
  }

  bool Held(uint32_t also) override { return kb_.Held(also); }

  std::vector<KeyBatch> Plan(std::u32string_view keys, std::chrono::milliseconds pause) override {
    batches_.clear();
    gone_ = !kb_.Sync();
    if (gone_) return {KeyBatch{std::u32string(keys), {}, pause}};  // Prepare() tells
    kb_.Refresh();
    group_ = kb_.Group();
    locked_ = group_;
    caps_ = kb_.CapsLock();
    caps_off_ = false;
    spares_ = kb_.SpareKeycodes();
    // Spare keys already carrying a symbol from an earlier plan count as spare.
    for (const auto& [keycode, keysym] : on_spares_) {
      if (std::find(spares_.begin(), spares_.end(), keycode) == spares_.end())
        spares_.push_back(keycode);
    }
    std::sort(spares_.begin(), spares_.end());
    std::vector<KeyBatch> plan;
    int prefer = group_;
    std::map<uint32_t, uint32_t> assigned;  // keysym -> the spare keycode that has it
    for (const auto& [keycode, keysym] : on_spares_) assigned[keysym] = keycode;
    uint64_t planned = sent_;  // keys typed by this input, this plan's included
    for (char32_t cp : keys) {
      uint32_t keysym = kb_.Keysym(cp);
      if (keysym == 0) continue;  // no key types it (a control character)
      // Spare keys are known from `assigned`: the layout read before the
      // plan does not know what the plan gives them.
      std::optional<XKeyboard::Key> key = kb_.Find(keysym, prefer);
      if (key && std::binary_search(spares_.begin(), spares_.end(), key->keycode)) key.reset();
      if (key) {
        prefer = key->group;
        if (batches_.empty() || batches_.back().remapped || batches_.back().group != key->group ||
            batches_.back().keys.size() == kXBatchKeys) {
          batches_.push_back(XBatch{false, key->group, {}, {}});
          plan.push_back(KeyBatch{{}, {}, pause});
        }
        batches_.back().keys.push_back(*key);
        plan.back().keys += cp;
        last_use_[key->keycode] = ++planned;
        continue;
      }
      auto on_spare = assigned.find(keysym);
      if (on_spare != assigned.end()) {  // put on a spare key before: no remap
        if (batches_.empty()) {
          batches_.push_back(XBatch{false, prefer, {}, {}});
          plan.push_back(KeyBatch{{}, {}, pause});
        }
        batches_.back().keys.push_back(
            XKeyboard::Key{on_spare->second, batches_.back().group, false});
        plan.back().keys += cp;
        last_use_[on_spare->second] = ++planned;
        continue;
      }
      if (spares_.empty()) continue;  // a keyboard with no free keycode
      // A batch remaps no key that it also types with its earlier symbol.
      uint32_t keycode = spares_[next_spare_++ % spares_.size()];
      if (batches_.empty() || !batches_.back().remapped || Types(batches_.back(), keycode)) {
        batches_.push_back(XBatch{true, prefer, {}, {}});
        plan.push_back(KeyBatch{{}, kRemapSettle, pause});
      }
      // A window may still be reading the keys typed on this keycode with its
      // old symbol, and it reads them with the map it fetches then: give it
      // the time a slow window takes for each key since.
      auto used = last_use_.find(keycode);
      if (used != last_use_.end()) {
        const uint64_t since = std::min<uint64_t>(planned - used->second, 2 * spares_.size());
        plan.back().settle =
            std::max(plan.back().settle, kRemapSettle + kSlowKey * static_cast<int64_t>(since));
      }
      for (auto it = assigned.begin(); it != assigned.end(); ++it) {
        if (it->second == keycode) {
          assigned.erase(it);
          break;
        }
      }
      assigned[keysym] = keycode;
      batches_.back().remap.emplace_back(keycode, keysym);
      batches_.back().keys.push_back(XKeyboard::Key{keycode, batches_.back().group, false});
      plan.back().keys += cp;
      last_use_[keycode] = ++planned;
    }
    sent_ = planned;
    return plan;
  }

  base::Error Prepare(size_t i) override {
    if (gone_) return kErrNoKeyboard;
    if (i >= batches_.size()) return {};
    if (caps_ && !caps_off_) {
      kb_.SetCapsLock(false);
      caps_off_ = true;
    }
    const XBatch& b = batches_[i];
    if (b.group != locked_) {
      kb_.LockGroup(b.group);
      locked_ = b.group;
    }
    for (const auto& [keycode, keysym] : b.remap) {
      kb_.Remap(keycode, keysym);
      on_spares_[keycode] = keysym;
    }
    return kb_.Sync() ? base::Error() : kErrNoKeyboard;
  }

  base::Error Send(size_t i) override {
    if (i >= batches_.size()) return {};
    for (const XKeyboard::Key& key : batches_[i].keys) Tap(key);
    return kb_.Sync() ? base::Error() : kErrKeysRefused;
  }

  // The layout group and CapsLock come back at once: every key event carries
  // the state it was made in. The spare keys keep their symbols until the
  // next plan needs them or this input ends, so a window still working
  // through its queue reads them as typed.
  void Restore() override {
    if (locked_ != group_) kb_.LockGroup(group_);
    if (caps_off_) kb_.SetCapsLock(true);
    locked_ = group_;
    caps_off_ = false;
    batches_.clear();
    kb_.Sync();
  }

  base::Error Chord(uint32_t vk) override {
    kb_.Refresh();
    uint32_t keysym =
        kb_.Keysym(static_cast<char32_t>(vk >= 'A' && vk <= 'Z' ? vk - 'A' + 'a' : vk));
    std::optional<XKeyboard::Key> key = kb_.Find(keysym, kb_.Group());
    if (!key) return kErrKeysRefused;
    const int group = kb_.Group();
    if (key->group != group) kb_.LockGroup(key->group);
    uint32_t ctrl = kb_.ControlKeycode();
    kb_.Press(ctrl, true);
    kb_.Press(key->keycode, true);
    kb_.Press(key->keycode, false);
    kb_.Press(ctrl, false);
    if (key->group != group) kb_.LockGroup(group);
    return kb_.Sync() ? base::Error() : kErrKeysRefused;
  }

 private:
  void Tap(const XKeyboard::Key& key) {
    uint32_t shift = key.shift ? kb_.ShiftKeycode() : 0;
    if (shift != 0) kb_.Press(shift, true);
    kb_.Press(key.keycode, true);
    kb_.Press(key.keycode, false);
    if (shift != 0) kb_.Press(shift, false);
  }

  static bool Types(const XBatch& batch, uint32_t keycode) {
    for (const XKeyboard::Key& key : batch.keys) {
      if (key.keycode == keycode) return true;
    }
    return false;
  }

  XKeyboard& kb_;
  std::vector<XBatch> batches_;
  std::vector<uint32_t> spares_;
  std::map<uint32_t, uint32_t> on_spares_;  // spare keycodes given a symbol
  std::map<uint32_t, uint64_t> last_use_;   // keycode -> the key count at its last use
  uint64_t sent_ = 0;                       // keys planned by every plan so far
  size_t next_spare_ = 0;  // spares go round in turn: a keycode changes as late as possible
  int group_ = 0;          // the user's group before the plan
  int locked_ = 0;         // the group locked now
  bool caps_ = false;
  bool caps_off_ = false;
  bool gone_ = false;  // the keyboard's server was gone at the last plan
};

}  // namespace

std::vector<WinKey> WinKeysFor(std::u32string_view keys) {
  std::vector<WinKey> out;
  auto pair = [&out](uint16_t vk, uint16_t scan, uint32_t flags) {
    out.push_back(WinKey{vk, scan, flags});
    out.push_back(WinKey{vk, scan, flags | kKeyUp});
  };
  for (char32_t cp : keys) {
    if (cp == U'\n') {
      pair(kVkReturn, 0, 0);
    } else if (cp == U'\b') {
      pair(kVkBack, 0, 0);
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
      pair(0, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)), kKeyUnicode);
      pair(0, static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), kKeyUnicode);
    } else {
      pair(0, static_cast<uint16_t>(cp > 0x10FFFF ? 0xFFFD : cp), kKeyUnicode);
    }
  }
  return out;
}

std::unique_ptr<KeyInput> NewWinKeyInput(WinSeams seams) {
  return std::make_unique<WinKeyInput>(std::move(seams));
}

std::unique_ptr<KeyInput> NewXKeyInput(XKeyboard& keyboard) {
  return std::make_unique<XKeyInput>(keyboard);
}

}  // namespace win
