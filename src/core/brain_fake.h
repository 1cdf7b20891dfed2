// Test-only: a SessionBrain that records how dictations were handed to it,
// and a clipboard.
//
//   core::FakeBrain brain;
//   ... finish a session ...
//   EXPECT_EQ(brain.finishes(), (std::vector<core::FakeBrain::Finish>{{"текст", ""}}));
//
// Thread-safe.
#ifndef SLOGAR_CORE_BRAIN_FAKE_H_
#define SLOGAR_CORE_BRAIN_FAKE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/brain_seam.h"

namespace core {

class FakeBrain : public SessionBrain {
 public:
  struct Finish {
    std::string text;
    std::string selection;
    bool operator==(const Finish&) const = default;
  };

  void FinishDictation(const std::shared_ptr<Target>& target, const std::string& text,
                       const std::string& selection) override;

  std::vector<Finish> finishes();
  // Later finishes replace the dictated text in the target by `answer`.
  void Answer(std::string answer);

 private:
  std::mutex mu_;
  std::vector<Finish> finishes_;
  std::string answer_;  // guarded by mu_; empty: no replacement
};

// Collects what is put on the clipboard.
class FakeClipboard {
 public:
  std::function<base::Error(const std::string&)> setter() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      texts_.push_back(text);
      return base::Error();
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

}  // namespace core

#endif  // SLOGAR_CORE_BRAIN_FAKE_H_
