/*
 * Plays queued sounds on one worker thread and builds WAV images in memory. Play puts a sound in a
 * bounded queue and wakes the worker, which takes the oldest, releases the lock and hands it to
 * the speaker. The mutex covers the queue and the stop flag; the speaker and the logged-once flag
 * are used by the worker alone and need no lock.
 */
#include "win/sound.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace win {
namespace {

// Sounds that may wait behind the one playing.
constexpr size_t kMaxQueued = 4;

class WorkerSound : public Sound {
 public:
  WorkerSound(std::function<void(const std::string&)> log, std::unique_ptr<Speaker> speaker)
      : log_(std::move(log)), speaker_(std::move(speaker)), worker_([this] { Run(); }) {}

  ~WorkerSound() override {
    {
      // Set under the lock, so the worker cannot miss it between testing its condition and going
      // to sleep.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void Play(Pcm pcm) override {
    if (!pcm || pcm->empty()) return;
    {
      std::lock_guard lock(mu_);
      // With 4 waiting, a fifth pushes out the oldest; the one playing has already left the queue.
      if (queue_.size() >= kMaxQueued) queue_.pop_front();
      queue_.push_back(std::move(pcm));
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      Pcm pcm;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        pcm = std::move(queue_.front());
        queue_.pop_front();
      }
      base::Error err;
      // An exception leaving the thread would end the program, so it becomes an ordinary error and
      // the loop goes on.
      try {
        if (!speaker_) speaker_ = NewSystemSpeaker();
        err = speaker_->Play(pcm);
      } catch (const std::exception& e) {
        err = base::Error::New(e.what());
      } catch (...) {
        err = base::Error::New("неизвестная ошибка");
      }
      if (err && !logged_) {
        logged_ = true;
        if (log_) log_("звуковой сигнал: " + err.text());
      }
    }
    speaker_.reset();  // on the worker, which made it
  }

  const std::function<void(const std::string&)> log_;
  std::unique_ptr<Speaker> speaker_;  // the worker's
  bool logged_ = false;               // the worker's
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pcm> queue_;  // guarded by mu_
  bool stop_ = false;      // guarded by mu_
  std::thread worker_;     // last: starts once the rest is made
};

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::unique_ptr<Sound> NewSound(std::function<void(const std::string&)> log,
                                std::unique_ptr<Speaker> speaker) {
  return std::make_unique<WorkerSound>(std::move(log), std::move(speaker));
}

std::string WavImage(std::span<const float> pcm, int rate) {
  const auto data = static_cast<uint32_t>(pcm.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  // The RIFF size leaves out the first 8 bytes: 3 samples give data 6, size 42, and 50 bytes in
  // all.
  Put32(&out, 36 + data);
  out += "WAVEfmt ";
  Put32(&out, 16);
  Put16(&out, 1);  // PCM
  Put16(&out, 1);  // mono
  Put32(&out, static_cast<uint32_t>(rate));
  Put32(&out, static_cast<uint32_t>(rate) * 2);
  Put16(&out, 2);
  Put16(&out, 16);
  out += "data";
  Put32(&out, data);
  for (float x : pcm) {
    // Scaling by 32767 keeps both ends within int16_t: 1 gives 32767, −1 gives −32767, and 0.5
    // rounds from 16383.5 to 16384.
    const long v = std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
    Put16(&out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace win
