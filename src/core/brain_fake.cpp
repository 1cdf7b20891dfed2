#include "core/brain_fake.h"

namespace core {

void FakeBrain::FinishDictation(const std::shared_ptr<Target>&, const std::string& text,
                                const std::string& selection) {
  std::lock_guard lock(mu_);
  finishes_.push_back({text, selection});
}

std::vector<FakeBrain::Finish> FakeBrain::finishes() {
  std::lock_guard lock(mu_);
  return finishes_;
}

}  // namespace core
