/*
 * Delivers reports by copying a shared pointer to an immutable set of callbacks under the mutex
 * and calling them after the lock is gone, so Set can swap the whole set while calls run. Warnings
 * differ: Warn stores them in held_ while OnStatus is absent, and Set sends them on later.
 */
#include "core/events.h"

#include <utility>

namespace core {

Events::Events() : Events(Sinks{}) {}

Events::Events(Sinks sinks) : sinks_(std::make_shared<const Sinks>(std::move(sinks))) {}

void Events::Set(Sinks sinks) {
  auto next = std::make_shared<const Sinks>(std::move(sinks));
  std::vector<std::string> held;
  {
    std::lock_guard lock(mu_);
    sinks_ = std::move(next);
    if (sinks_->OnStatus) held = std::exchange(held_, {});
  }
  // Replayed after the lock is released because Warn locks mu_ itself and std::mutex is not
  // recursive. If another Set has removed OnStatus meanwhile, Warn holds the text again.
  for (const std::string& text : held) Warn(text);
}

void Events::Warn(const std::string& text) {
  std::shared_ptr<const Sinks> s;
  {
    std::lock_guard lock(mu_);
    if (!sinks_->OnStatus) {
      held_.push_back(text);
      return;
    }
    s = sinks_;
  }
  s->OnStatus(text, KindWarn);
  if (s->Log) s->Log(text);
}

std::shared_ptr<const Events::Sinks> Events::sinks() const {
  std::lock_guard lock(mu_);
  return sinks_;
}

void Events::Log(const std::string& line) const {
  if (auto s = sinks(); s->Log) s->Log(line);
}

void Events::Status(const std::string& text, Kind kind) const {
  if (auto s = sinks(); s->OnStatus) s->OnStatus(text, kind);
}

void Events::Progress(const std::string& label, int64_t done, int64_t total) const {
  if (auto s = sinks(); s->OnProgress) s->OnProgress(label, done, total);
}

void Events::Changed() const {
  if (auto s = sinks(); s->OnChange) s->OnChange();
}

void Events::Live(const std::string& text) const {
  if (auto s = sinks(); s->OnLive) s->OnLive(text);
}

void Events::ChatChanged() const {
  if (auto s = sinks(); s->OnChat) s->OnChat();
}

void Events::Reasoning(const std::string& text) const {
  if (auto s = sinks(); s->OnReasoning) s->OnReasoning(text);
}

}  // namespace core
