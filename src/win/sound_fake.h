// Test-only: a Sound that remembers what it was asked to play, in order.
//
//   win::FakeSound sound;
//   deps.sound = &sound;
//   ...
//   EXPECT_EQ(sound.played(), (std::vector<win::Pcm>{core::StartCue()}));
//
// Thread-safe.
#ifndef SLOGAR_WIN_SOUND_FAKE_H_
#define SLOGAR_WIN_SOUND_FAKE_H_

#include <mutex>
#include <vector>

#include "win/sound.h"

namespace win {

class FakeSound : public Sound {
 public:
  void Play(Pcm pcm) override;
  std::vector<Pcm> played();

 private:
  std::mutex mu_;
  std::vector<Pcm> played_;  // guarded by mu_
};

}  // namespace win

#endif  // SLOGAR_WIN_SOUND_FAKE_H_
