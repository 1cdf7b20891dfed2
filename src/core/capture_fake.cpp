/*
 * Delivers blocks queued by a test to an audio handler from a worker thread. A factory object
 * makes these captures, notes what was asked for and passes later calls to the newest one.
 */
#include "core/capture_fake.h"

#include <utility>

namespace core {

FakeCapture::FakeCapture(win::AudioHandler handler, base::Error start_error)
    : handler_(std::move(handler)), start_error_(std::move(start_error)) {}

FakeCapture::~FakeCapture() { Stop(); }

base::Error FakeCapture::Start() {
  // started_ stays false here, so WaitPlayed returns at once after a failed start.
  if (start_error_) return start_error_;
  std::lock_guard lock(mu_);
  started_ = true;
  worker_ = std::thread([this] { Run(); });
  return {};
}

void FakeCapture::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  // Joined without the lock, because Run must take mu_ again after the handler returns before it
  // can see stop_.
  if (worker_.joinable()) worker_.join();
}

void FakeCapture::Play(std::vector<std::vector<float>> blocks) {
  std::lock_guard lock(mu_);
  for (auto& b : blocks) queue_.push_back(std::move(b));
  cv_.notify_all();
}

void FakeCapture::WaitPlayed() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough: Run pops the last block before the handler gets it, and
  // delivering_ covers that gap.
  cv_.wait(lock, [this] { return stop_ || !started_ || (queue_.empty() && !delivering_); });
}

bool FakeCapture::stopped() {
  std::lock_guard lock(mu_);
  return stop_;
}

void FakeCapture::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    std::vector<float> block = std::move(queue_.front());
    queue_.pop_front();
    delivering_ = true;
    lock.unlock();
    handler_(block);
    lock.lock();
    delivering_ = false;
    cv_.notify_all();
  }
  cv_.notify_all();
}

std::function<std::unique_ptr<win::AudioIn>(CaptureSource, const std::string&, win::AudioHandler)>
FakeCaptures::factory() {
  return [this](CaptureSource source, const std::string& mic, win::AudioHandler handler) {
    std::lock_guard lock(mu_);
    made_.emplace_back(source, mic);
    // The exchange clears fail_, so only one capture gets the error.
    auto in = std::make_unique<FakeCapture>(std::move(handler), std::exchange(fail_, {}));
    last_ = in.get();
    return std::unique_ptr<win::AudioIn>(std::move(in));
  };
}

void FakeCaptures::FailNextStart(base::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

void FakeCaptures::Play(std::vector<std::vector<float>> blocks) {
  std::lock_guard lock(mu_);
  last_->Play(std::move(blocks));
}

void FakeCaptures::WaitPlayed() {
  // The pointer is copied so that mu_ is free during the wait; the newest capture must still be
  // alive.
  FakeCapture* last;
  {
    std::lock_guard lock(mu_);
    last = last_;
  }
  last->WaitPlayed();
}

std::vector<std::pair<CaptureSource, std::string>> FakeCaptures::made() {
  std::lock_guard lock(mu_);
  return made_;
}

}  // namespace core
