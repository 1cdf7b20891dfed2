/*
 * Scripts the answers of a SessionBrain and records the calls made to it. A test sets the answer,
 * error or cancel beforehand; TransformFor uses up the cancel and returns the rest, and the
 * copying getters show what was asked. One mutex guards all the state.
 */
#include "core/brain_fake.h"

#include <utility>

namespace core {

base::Error FakeBrain::TransformFor(Target*, const std::string& text, const std::string& command,
                                    bool selection, std::string* out) {
  std::lock_guard lock(mu_);
  transforms_.push_back({text, command, selection});
  // Moves the cancel from armed to reported, so it covers one request: a later request without
  // CancelNext() resets it to false.
  cancelled_ = std::exchange(cancel_, false);
  *out = answer_;
  return error_;
}

bool FakeBrain::Cancelled() {
  std::lock_guard lock(mu_);
  return std::exchange(cancelled_, false);
}

void FakeBrain::SelectionCommand(const std::shared_ptr<Target>&, const std::string& selected,
                                 const std::string& spoken) {
  std::lock_guard lock(mu_);
  selections_.emplace_back(selected, spoken);
}

void FakeBrain::RememberUndo(const std::shared_ptr<Target>&, const std::string& old_text,
                             const std::string& new_text) {
  std::lock_guard lock(mu_);
  has_undo_ = true;
  undo_ = {old_text, new_text};
}

void FakeBrain::ForgetUndo() {
  std::lock_guard lock(mu_);
  has_undo_ = false;
  undo_ = {};
}

void FakeBrain::Answer(std::string text) {
  std::lock_guard lock(mu_);
  answer_ = std::move(text);
  error_ = {};
}

// Leaves answer_ in place, so a failing request still writes it to out; the error repeats until
// Answer() clears it.
void FakeBrain::Fail(base::Error err) {
  std::lock_guard lock(mu_);
  error_ = std::move(err);
}

void FakeBrain::CancelNext() {
  std::lock_guard lock(mu_);
  cancel_ = true;
}

std::vector<FakeBrain::Call> FakeBrain::transforms() {
  std::lock_guard lock(mu_);
  return transforms_;
}

std::vector<std::pair<std::string, std::string>> FakeBrain::selection_commands() {
  std::lock_guard lock(mu_);
  return selections_;
}

std::pair<std::string, std::string> FakeBrain::undo() {
  std::lock_guard lock(mu_);
  return undo_;
}

bool FakeBrain::has_undo() {
  std::lock_guard lock(mu_);
  return has_undo_;
}

}  // namespace core
