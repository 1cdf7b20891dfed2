#include <algorithm>

#include "base/task.h"
#include "win/mixer_impl.h"

namespace win {

MixerImpl::MixerImpl(AudioHandler handler, int inputs, base::Clock& clock, base::Sleeper& sleeper)
    : handler_(std::move(handler)),
      clock_(clock),
      sleeper_(sleeper),
      queues_(static_cast<size_t>(std::max(inputs, 1))),
      frame_(kFrame) {}

MixerImpl::~MixerImpl() { Stop(); }

base::Error MixerImpl::Start() {
  if (worker_.joinable()) return {};
  Reset(clock_.Now());
  stop_.store(0);
  worker_ = std::thread([this] { base::RunGuarded([this] { run(); }, nullptr); });
  return {};
}

void MixerImpl::Stop() {
  if (!worker_.joinable()) return;
  stop_.store(1);
  worker_.join();
}

void MixerImpl::run() {
  for (;;) {
    EmitDue(clock_.Now());
    if (!sleeper_.Sleep(kTick, &stop_)) return;
  }
}

void MixerImpl::Push(int input, std::span<const float> samples) {
  if (input < 0 || input >= static_cast<int>(queues_.size())) return;
  // Only the newest second can survive, whatever came before.
  if (static_cast<int64_t>(samples.size()) > kQueueLimit) samples = samples.last(kQueueLimit);
  const auto n = static_cast<int64_t>(samples.size());
  std::lock_guard<std::mutex> lock(mu_);
  Queue& q = queues_[static_cast<size_t>(input)];
  // With 15900 samples queued and 320 arriving, over is 220: the head skips the 220 oldest and the
  // ring ends exactly full.
  const int64_t over = q.size + n - kQueueLimit;
  if (over > 0) {
    q.head = (q.head + over) % kQueueLimit;
    q.size -= over;
  }
  int64_t at = (q.head + q.size) % kQueueLimit;
  for (float v : samples) {
    q.ring[static_cast<size_t>(at)] = v;
    at = at + 1 == kQueueLimit ? 0 : at + 1;
  }
  q.size += n;
}

void MixerImpl::Reset(std::chrono::steady_clock::time_point start) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Queue& q : queues_) q.head = q.size = 0;
  start_ = start;
  emitted_ = 0;
}

int64_t MixerImpl::EmitDue(std::chrono::steady_clock::time_point now) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
  const int64_t reached = us * kCaptureRate / 1000000;
  int64_t count = 0;
  while (reached - kLag >= emitted_ + kFrame) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < queues_.size(); ++i) {
        Queue& q = queues_[i];
        const int64_t take = std::min(q.size, kFrame);
        for (int64_t j = 0; j < kFrame; ++j) {
          float v = 0;
          if (j < take) {
            v = q.ring[static_cast<size_t>(q.head)];
            q.head = q.head + 1 == kQueueLimit ? 0 : q.head + 1;
          }
          if (i == 0) {
            frame_[static_cast<size_t>(j)] = v;
          } else {
            frame_[static_cast<size_t>(j)] += v;
          }
        }
        q.size -= take;
      }
    }
    for (float& v : frame_) v = std::clamp(v, -1.0f, 1.0f);
    emitted_ += kFrame;
    ++count;
    handler_(frame_);
  }
  return count;
}

std::unique_ptr<Mixer> NewMixer(AudioHandler handler, int inputs, CaptureParts parts) {
  return std::make_unique<MixerImpl>(std::move(handler), inputs,
                                     parts.clock ? *parts.clock : base::SystemClock(),
                                     parts.sleeper ? *parts.sleeper : base::SystemSleeper());
}

}  // namespace win
