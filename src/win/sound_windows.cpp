// Sounds on Windows: PlaySoundW (winmm, loaded from System32 by full path)
// on a WAV image in memory, played asynchronously. The player keeps every
// image it has handed over until the next one replaces it for good or the
// player ends, when it stops the sound first: the system reads the image
// while it plays.
#include <windows.h>
#include <mmsystem.h>

#include <utility>
#include <vector>

#include "win/sound.h"
#include "win/syslib_windows.h"

namespace win {
namespace {

// Distinct sounds whose images are kept (the cues are two).
constexpr size_t kMaxImages = 8;

using PlaySoundFn = BOOL(WINAPI*)(LPCWSTR, HMODULE, DWORD);

class WinSpeaker : public Speaker {
 public:
  WinSpeaker() : play_(SystemFunction<PlaySoundFn>(L"winmm.dll", "PlaySoundW")) {
    images_.reserve(kMaxImages);  // never reallocated: an image's bytes stay where they are
  }
  ~WinSpeaker() override {
    if (play_ != nullptr) play_(nullptr, nullptr, 0);  // stops the sound before its image goes
  }

  base::Error Play(const Pcm& pcm) override {
    if (play_ == nullptr) return base::Error::New("нет функции PlaySoundW в winmm.dll");
    const std::string* image = nullptr;
    for (const auto& [kept, wav] : images_) {
      if (kept == pcm) image = &wav;
    }
    if (image == nullptr) {
      if (images_.size() >= kMaxImages) {
        play_(nullptr, nullptr, 0);
        images_.clear();
      }
      images_.emplace_back(pcm, WavImage(*pcm, kSoundRate));
      image = &images_.back().second;
    }
    if (!play_(reinterpret_cast<LPCWSTR>(image->data()), nullptr,
               SND_MEMORY | SND_ASYNC | SND_NODEFAULT)) {
      return base::Error::New("звук не воспроизводится");
    }
    return {};
  }

 private:
  const PlaySoundFn play_;
  // The sounds and their images.
  std::vector<std::pair<Pcm, std::string>> images_;
};

}  // namespace

std::unique_ptr<Speaker> NewSystemSpeaker() { return std::make_unique<WinSpeaker>(); }

}  // namespace win
