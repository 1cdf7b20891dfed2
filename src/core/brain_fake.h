// Test-only: a SessionBrain with a scripted answer, and a clipboard.
//
//   core::FakeBrain brain;
//   brain.Answer("Купить хлеб.");          // or Fail(err), or CancelNext()
//   ... finish a session ...
//   EXPECT_EQ(brain.transforms().size(), 1u);
//
// Thread-safe.
#ifndef SLOGAR_CORE_BRAIN_FAKE_H_
#define SLOGAR_CORE_BRAIN_FAKE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/brain_seam.h"

namespace core {

class FakeBrain : public SessionBrain {
 public:
  struct Call {
    std::string text;
    std::string command;
    bool selection = false;
    bool operator==(const Call&) const = default;
  };

  base::Error TransformFor(Target* target, const std::string& text, const std::string& command,
                           bool selection, std::string* out) override;
  bool Cancelled() override;
  void SelectionCommand(const std::shared_ptr<Target>& target, const std::string& selected,
                        const std::string& spoken) override;
  void RememberUndo(const std::shared_ptr<Target>& target, const std::string& old_text,
                    const std::string& new_text) override;
  void ForgetUndo() override;

  void Answer(std::string text);
  void Fail(base::Error err);
  // The next request reports a cancel.
  void CancelNext();

  std::vector<Call> transforms();
  // (selected, spoken) of every selection command.
  std::vector<std::pair<std::string, std::string>> selection_commands();
  // (old, new) of the undo record; empty strings when none.
  std::pair<std::string, std::string> undo();
  bool has_undo();

 private:
  std::mutex mu_;
  std::string answer_;
  base::Error error_;
  bool cancel_ = false;
  bool cancelled_ = false;
  std::vector<Call> transforms_;
  std::vector<std::pair<std::string, std::string>> selections_;
  bool has_undo_ = false;
  std::pair<std::string, std::string> undo_;
};

// Collects what is put on the clipboard.
class FakeClipboard {
 public:
  std::function<void(const std::string&)> setter() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      texts_.push_back(text);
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
