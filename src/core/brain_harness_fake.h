// BrainHarness: a Brain with fakes around it, for tests of the brain
// commands and of what calls them.
//
// It holds a settings store in a scratch folder (keys protected through a
// FakeSecretStore), the busy flags, a FakeChat, a scripted local engine, a
// prompt history, a task runner, and records every status, change, chat
// change, reasoning and clipboard text. TextTarget is an editor field in
// memory.
//
//   core::BrainHarness h;
//   h.Configure([](core::Config& c) { c.brain_mode = core::BrainMode::kServer; c.server_base =
//   "http://x"; }); auto field = std::make_shared<core::TextTarget>("Купить хлеб.");
//   h.chat.PushAnswer("- хлеб");
//   h.brain().RunCommand(field, field->text(), "сделай списком", false);
//   h.Wait();
//
// Thread-safe where the Brain's events reach it.
#ifndef SLOGAR_CORE_BRAIN_HARNESS_FAKE_H_
#define SLOGAR_CORE_BRAIN_HARNESS_FAKE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/task.h"
#include "brain/chat_fake.h"
#include "brain/history.h"
#include "core/brain.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

namespace core {

// An editor field in memory: ReplaceSession finds the old text and replaces
// its first occurrence.
class TextTarget : public Target {
 public:
  explicit TextTarget(std::string text, std::string selection = "");

  void Insert(const std::string& text) override;
  std::string Name() override { return "field"; }
  bool ReplaceSession(const std::string& old_text, const std::string& new_text) override;
  std::string Selection() override;
  bool Markdown() override { return markdown_; }
  bool Context(std::string* before, std::string* after) override;

  std::string text() const;
  void set_text(std::string text);
  void set_refuse(bool refuse);  // ReplaceSession fails
  void set_markdown(bool markdown) { markdown_ = markdown; }
  void set_context(std::string before, std::string after);

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::string selection_;
  bool refuse_ = false;
  bool markdown_ = false;
  bool has_context_ = false;
  std::string before_, after_;
};

// A local engine that starts any model at once at `base`.
class FakeEngine : public LocalEngine {
 public:
  base::Error Ensure(const std::string& model, std::string* base) override;
  std::string Current() override;

  std::string base = "http://127.0.0.1:8091/v1";

 private:
  std::mutex mu_;
  std::string current_;
};

class BrainHarness {
 public:
  // `chat_fn` null: the FakeChat below answers.
  explicit BrainHarness(brain::ChatFn chat_fn = nullptr);
  ~BrainHarness();

  Brain& brain() { return *brain_; }
  ConfigStore& store() { return *store_; }
  void Configure(const std::function<void(Config&)>& change);
  // The brain "server" at http://h (answered by `chat`).
  void UseServer();
  // Waits until no background task runs.
  void Wait();

  std::vector<std::pair<std::string, Kind>> statuses() const;
  // The statuses' texts joined by "\n".
  std::string StatusText() const;
  std::pair<std::string, Kind> LastStatus() const;
  std::vector<std::string> clipboard() const;
  std::vector<std::string> reasoning() const;
  int changes() const { return changes_.load(); }
  int chat_changes() const { return chat_changes_.load(); }

  win::ScratchDir dir{"brain"};
  win::FakeSecretStore secrets;
  BusyFlags busy;  // its recording flag stands for the App's
  brain::FakeChat chat;
  FakeEngine engine;
  brain::History history;
  std::atomic<bool> clipboard_fails{false};

 private:
  std::unique_ptr<ConfigStore> store_;
  Events events_;
  base::TaskRunner tasks_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Kind>> statuses_;  // guarded by mu_
  std::vector<std::string> clipboard_;                  // guarded by mu_
  std::vector<std::string> reasoning_;                  // guarded by mu_
  std::atomic<int> changes_{0};
  std::atomic<int> chat_changes_{0};
  std::unique_ptr<Brain> brain_;
};

}  // namespace core

#endif  // SLOGAR_CORE_BRAIN_HARNESS_FAKE_H_
