// Test-only: a Target that keeps its text and every call.
//
//   auto field = std::make_shared<core::FakeTarget>("field");
//   field->set_selection("выделено");
//   field->refuse_replace(true);     // ReplaceSession answers false
//   field->WaitInserts(2);
//   EXPECT_EQ(field->text(), "a50 a30");
//
// Thread-safe.
#ifndef SLOGAR_CORE_TARGET_FAKE_H_
#define SLOGAR_CORE_TARGET_FAKE_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/target.h"

namespace core {

class FakeTarget : public Target {
 public:
  explicit FakeTarget(std::string name = "field") : name_(std::move(name)) {}

  void Insert(const std::string& text) override;
  std::string Name() override;
  bool ReplaceSession(const std::string& old_text, const std::string& new_text) override;
  std::string Selection() override;
  bool Submit() override;

  void set_selection(std::string s);
  void refuse_replace(bool refuse);
  // Submit answers true (it sends) from now on.
  void can_submit(bool can);
  // Waits until `n` inserts arrived.
  void WaitInserts(size_t n);

  std::string text();
  std::vector<std::string> inserts();
  // (old, new) of every ReplaceSession call.
  std::vector<std::pair<std::string, std::string>> replaces();
  // Calls of Submit, with the text held at each.
  std::vector<std::string> submits();

 private:
  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::string selection_;
  bool refuse_ = false;
  bool can_submit_ = false;
  std::vector<std::string> submits_;
  std::vector<std::string> inserts_;
  std::vector<std::pair<std::string, std::string>> replaces_;
};

}  // namespace core

#endif  // SLOGAR_CORE_TARGET_FAKE_H_
