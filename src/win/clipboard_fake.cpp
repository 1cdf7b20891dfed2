/*
 * Plays the clipboard in tests: it records calls under one mutex and answers with a preset refusal
 * if there is one.
 */
#include "win/clipboard_fake.h"

namespace win {

std::string FakeClipboard::Text() {
  std::lock_guard<std::mutex> lock(mu_);
  ++reads_;
  return text_;
}

base::Error FakeClipboard::SetText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Must come before the refusal check, or refused texts would be missing from sets().
  sets_.push_back(text);
  if (refusal_) return refusal_;
  text_ = ClipboardCut(text);
  return {};
}

void FakeClipboard::Refuse(base::Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  refusal_ = std::move(err);
}

std::vector<std::string> FakeClipboard::sets() {
  std::lock_guard<std::mutex> lock(mu_);
  return sets_;
}

int FakeClipboard::reads() {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

}  // namespace win
