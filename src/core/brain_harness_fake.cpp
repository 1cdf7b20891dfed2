/*
 * Wires a Brain to in-memory parts and a scratch folder, and records what it reports. The Brain's
 * callbacks, which may run on background tasks, append to lists under one mutex or raise atomic
 * counters; the list getters return copies taken under the same mutex. A test changes the settings
 * first, starts a command, calls Wait, then reads the records. TextTarget holds the text that the
 * Brain edits.
 */
#include "core/brain_harness_fake.h"

#include <chrono>
#include <stdexcept>

namespace core {

TextTarget::TextTarget(std::string text, std::string selection)
    : text_(std::move(text)), selection_(std::move(selection)) {}

void TextTarget::Insert(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ += text;
}

bool TextTarget::ReplaceSession(const std::string& old_text, const std::string& new_text) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty old_text is found at 0, so new_text then goes in front of whatever the field holds,
  // or fills an empty one.
  const size_t at = text_.find(old_text);
  if (refuse_ || at == std::string::npos) return false;
  text_.replace(at, old_text.size(), new_text);
  // The selected text may be gone after the change, so nothing stays selected.
  selection_.clear();
  return true;
}

std::string TextTarget::Selection() {
  std::lock_guard<std::mutex> lock(mu_);
  return selection_;
}

bool TextTarget::Context(std::string* before, std::string* after) {
  std::lock_guard<std::mutex> lock(mu_);
  *before = before_;
  *after = after_;
  // Both strings are written even when this is false.
  return has_context_;
}

std::string TextTarget::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void TextTarget::set_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ = std::move(text);
}

void TextTarget::set_refuse(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_ = refuse;
}

void TextTarget::set_context(std::string before, std::string after) {
  std::lock_guard<std::mutex> lock(mu_);
  has_context_ = true;
  before_ = std::move(before);
  after_ = std::move(after);
}

base::Error FakeEngine::Ensure(const std::string& model, std::string* out) {
  std::lock_guard<std::mutex> lock(mu_);
  current_ = model;
  *out = base;
  return {};
}

std::string FakeEngine::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

// history gets a path inside dir, which is declared before it and so is built first.
BrainHarness::BrainHarness(brain::ChatFn chat_fn) : history(dir.Join("prompts.json")) {
  store_ = std::make_unique<ConfigStore>(dir.path(), &secrets, ConfigStore::Hooks{}, 4);
  BrainDeps deps;
  deps.config = store_.get();
  deps.busy = &busy;
  events_.Set({
      .OnStatus =
          [this](const std::string& text, Kind kind) {
            std::lock_guard<std::mutex> lock(mu_);
            statuses_.emplace_back(text, kind);
          },
      .OnChange = [this] { changes_.fetch_add(1); },
      .OnChat = [this] { chat_changes_.fetch_add(1); },
      .OnReasoning =
          [this](const std::string& thinking) {
            std::lock_guard<std::mutex> lock(mu_);
            reasoning_.push_back(thinking);
          },
  });
  deps.events = &events_;
  deps.chat = chat_fn ? std::move(chat_fn) : chat.Fn();
  deps.local = &engine;
  deps.history = &history;
  deps.set_clipboard = [this](const std::string& text) -> base::Error {
    // Fails before recording, so a refused copy leaves no entry in clipboard().
    if (clipboard_fails) return base::Error::New("буфер занят");
    std::lock_guard<std::mutex> lock(mu_);
    clipboard_.push_back(text);
    return {};
  };
  deps.tasks = &tasks_;
  brain_ = std::make_unique<Brain>(std::move(deps));
}

// Background tasks use the members through `this`, so they get up to 60 seconds to end before the
// members go. A timeout here is not reported, unlike in Wait().
BrainHarness::~BrainHarness() {
  chat.Release();
  tasks_.WaitIdle(std::chrono::seconds(60));
}

void BrainHarness::Configure(const std::function<void(Config&)>& change) {
  // A failed update throws, so a test stops here and does not go on with the old settings.
  if (base::Error err = store_->Update(change)) throw std::runtime_error(err.text());
}

void BrainHarness::UseServer() {
  Configure([](Config& c) {
    c.brain_mode = BrainMode::kServer;
    c.server_base = "http://h";
  });
}

void BrainHarness::Wait() {
  if (!tasks_.WaitIdle(std::chrono::seconds(60))) throw std::runtime_error("tasks still run");
}

std::vector<std::pair<std::string, Kind>> BrainHarness::statuses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_;
}

std::string BrainHarness::StatusText() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all;
  // Each text gets its own newline, the last one too: "a" and "b" give "a\nb\n".
  for (const auto& [text, kind] : statuses_) all += text + "\n";
  return all;
}

std::pair<std::string, Kind> BrainHarness::LastStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_.empty() ? std::pair<std::string, Kind>{"", KindInfo} : statuses_.back();
}

std::vector<std::string> BrainHarness::clipboard() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

std::vector<std::string> BrainHarness::reasoning() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reasoning_;
}

}  // namespace core
