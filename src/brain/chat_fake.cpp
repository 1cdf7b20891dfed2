/*
 * Answers chat calls from a script and records their arguments. A call is recorded, waits while
 * blocked, then takes the front result or, when the script is empty, the fallback. One mutex
 * guards this state, and one condition variable serves both blocked calls and WaitCalls.
 */
#include "brain/chat_fake.h"

namespace brain {

ChatFn FakeChat::Fn() {
  // Captures a bare this, so the fake must outlive the function.
  return [this](const ChatArgs& args) { return Call(args); };
}

ChatResult FakeChat::Call(const ChatArgs& args) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back(args);
  // Recording and notifying before the wait lets WaitCalls see a call that is still blocked.
  cv_.notify_all();
  cv_.wait(lock, [this] { return !blocked_; });
  if (script_.empty()) return fallback_;
  ChatResult r = std::move(script_.front());
  script_.pop_front();
  return r;
}

void FakeChat::Push(ChatResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(result));
}

void FakeChat::PushAnswer(std::string answer, std::string thinking) {
  Push({std::move(thinking), std::move(answer), {}});
}

void FakeChat::PushError(base::Error err) { Push({"", "", std::move(err)}); }

void FakeChat::SetFallback(ChatResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(result);
}

void FakeChat::Block() {
  std::lock_guard<std::mutex> lock(mu_);
  blocked_ = true;
}

void FakeChat::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    blocked_ = false;
  }
  cv_.notify_all();
}

bool FakeChat::WaitCalls(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
}

std::vector<ChatArgs> FakeChat::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

}  // namespace brain
