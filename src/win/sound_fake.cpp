/*
 * Records each sound as given, null or empty included, and plays nothing.
 */
#include "win/sound_fake.h"

#include <utility>

namespace win {

void FakeSound::Play(Pcm pcm) {
  std::lock_guard lock(mu_);
  played_.push_back(std::move(pcm));
}

std::vector<Pcm> FakeSound::played() {
  std::lock_guard lock(mu_);
  return played_;
}

}  // namespace win
