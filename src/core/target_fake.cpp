#include "core/target_fake.h"

namespace core {

void FakeTarget::Insert(const std::string& text) {
  std::lock_guard lock(mu_);
  text_ += text;
  inserts_.push_back(text);
  cv_.notify_all();
}

std::string FakeTarget::Name() { return name_; }

bool FakeTarget::ReplaceSession(const std::string& old_text, const std::string& new_text) {
  std::lock_guard lock(mu_);
  replaces_.emplace_back(old_text, new_text);
  const size_t at = text_.find(old_text);
  if (refuse_ || at == std::string::npos) return false;
  text_.replace(at, old_text.size(), new_text);
  return true;
}

std::string FakeTarget::Selection() {
  std::lock_guard lock(mu_);
  return selection_;
}

bool FakeTarget::Submit() {
  std::lock_guard lock(mu_);
  submits_.push_back(text_);
  return can_submit_;
}

void FakeTarget::can_submit(bool can) {
  std::lock_guard lock(mu_);
  can_submit_ = can;
}

std::vector<std::string> FakeTarget::submits() {
  std::lock_guard lock(mu_);
  return submits_;
}

void FakeTarget::set_selection(std::string s) {
  std::lock_guard lock(mu_);
  selection_ = std::move(s);
}

void FakeTarget::refuse_replace(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_ = refuse;
}

void FakeTarget::WaitInserts(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return inserts_.size() >= n; });
}

std::string FakeTarget::text() {
  std::lock_guard lock(mu_);
  return text_;
}

std::vector<std::string> FakeTarget::inserts() {
  std::lock_guard lock(mu_);
  return inserts_;
}

std::vector<std::pair<std::string, std::string>> FakeTarget::replaces() {
  std::lock_guard lock(mu_);
  return replaces_;
}

}  // namespace core
