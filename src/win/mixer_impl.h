// The mixer's insides, open to its tests: the pacing is a plain step that a
// test drives with chosen times, and the worker only repeats it every 10 ms.
//
// Thread rule as for Mixer (capture.h); Reset and EmitDue belong to the
// worker (or to a test while no worker runs).
#ifndef SLOGAR_WIN_MIXER_IMPL_H_
#define SLOGAR_WIN_MIXER_IMPL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "win/capture.h"

namespace win {

class MixerImpl : public Mixer {
 public:
  static constexpr int64_t kFrame = 320;         // samples per output frame (20 ms)
  static constexpr int64_t kLag = 640;           // output lag behind the clock (40 ms)
  static constexpr int64_t kQueueLimit = 16000;  // per input (1 s); older samples are dropped
  static constexpr std::chrono::milliseconds kTick{10};

  MixerImpl(AudioHandler handler, int inputs, base::Clock& clock, base::Sleeper& sleeper);
  ~MixerImpl() override;

  base::Error Start() override;
  void Stop() override;
  void Push(int input, std::span<const float> samples) override;

  // Empties the queues and counts owed frames from `start`.
  void Reset(std::chrono::steady_clock::time_point start);
  // Emits every frame owed by `now`: ⌊(16000·t − 640) ÷ 320⌋ frames in all
  // after t seconds. Returns how many it emitted now.
  int64_t EmitDue(std::chrono::steady_clock::time_point now);

 private:
  // A fixed ring of kQueueLimit samples.
  struct Queue {
    std::vector<float> ring = std::vector<float>(kQueueLimit);
    int64_t head = 0;  // index of the oldest sample
    int64_t size = 0;
  };
  void run();

  AudioHandler handler_;
  base::Clock& clock_;
  base::Sleeper& sleeper_;
  std::mutex mu_;
  std::vector<Queue> queues_;  // guarded by mu_
  std::vector<float> frame_;   // the worker's
  std::chrono::steady_clock::time_point start_;
  int64_t emitted_ = 0;  // samples emitted since start_
  std::atomic<int32_t> stop_{0};
  std::thread worker_;
};

}  // namespace win

#endif  // SLOGAR_WIN_MIXER_IMPL_H_
