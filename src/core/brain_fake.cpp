/*
 * Keeps every dictation handed to it and, once an answer is set, puts that answer in the target in
 * place of the dictated text.
 */
#include "core/brain_fake.h"

namespace core {

void FakeBrain::FinishDictation(const std::shared_ptr<Target>& target, const std::string& text,
                                const std::string& selection) {
  std::string answer;
  {
    std::lock_guard lock(mu_);
    finishes_.push_back({text, selection});
    // Copied out so the target is called without mu_ held.
    answer = answer_;
  }
  if (!answer.empty()) target->ReplaceSession(text, answer);
}

void FakeBrain::Answer(std::string answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

std::vector<FakeBrain::Finish> FakeBrain::finishes() {
  std::lock_guard lock(mu_);
  return finishes_;
}

}  // namespace core
