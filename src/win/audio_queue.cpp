#include "win/audio_backend.h"

namespace win::audio {

QueueOrder::QueueOrder(int count) {
  for (int i = 0; i < count; ++i) queued_.push_back(i);
}

void QueueOrder::Drain(const std::function<bool(int)>& done, const std::function<bool(int)>& take) {
  while (!queued_.empty() && done(queued_.front())) {
    int i = queued_.front();
    queued_.pop_front();
    if (take(i)) queued_.push_back(i);
  }
}

}  // namespace win::audio
