/*
 * Records the grabs it grants and lets a test fire their events on the calling thread. A granted
 * request takes the next index in combos_ and events_, and the Grab handed out lowers alive_ when
 * destroyed. The grab function and the Grabs point into FakeGrabs, which must outlive them.
 */
#include "win/hotkey_fake.h"

#include <memory>

namespace win {
namespace {

class Grab : public HotkeyGrab {
 public:
  Grab(std::mutex* mu, int* alive) : mu_(mu), alive_(alive) {}
  ~Grab() override {
    std::lock_guard lock(*mu_);
    --*alive_;
  }

 private:
  std::mutex* const mu_;
  int* const alive_;
};

}  // namespace

GrabFn FakeGrabs::fn() {
  return [this](uint32_t mods, uint32_t key, HotkeyEvents ev, std::unique_ptr<HotkeyGrab>* out) {
    std::lock_guard lock(mu_);
    // A refused request is not recorded and takes no index.
    if (refuse_) return refuse_;
    combos_.emplace_back(mods, key);
    events_.push_back(std::move(ev));
    ++alive_;
    *out = std::make_unique<Grab>(&mu_, &alive_);
    return base::Error();
  };
}

void FakeGrabs::Refuse(base::Error err) {
  std::lock_guard lock(mu_);
  refuse_ = std::move(err);
}

// Returns a copy, so mu_ is free again while the event runs.
HotkeyEvents FakeGrabs::events(size_t i) {
  std::lock_guard lock(mu_);
  return events_.at(i);
}

void FakeGrabs::Press(size_t i) { events(i).press(); }
void FakeGrabs::Release(size_t i) { events(i).release(); }
void FakeGrabs::Gone(size_t i) { events(i).gone(); }

int FakeGrabs::alive() {
  std::lock_guard lock(mu_);
  return alive_;
}

std::vector<std::pair<uint32_t, uint32_t>> FakeGrabs::combos() {
  std::lock_guard lock(mu_);
  return combos_;
}

}  // namespace win
