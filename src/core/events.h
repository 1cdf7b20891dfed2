// Events: the one sink through which the application core reports to the
// host. The host creates it first and hands it to the App and the Brain,
// which call the reporting methods from any thread; the host installs the
// sinks (they must not block: they post to the UI thread) and may replace
// them at any time. Absent sinks are skipped.
//
//   core::Events events({.Log = PrintLine});
//   deps.events = &events;                 // App::Deps and BrainDeps alike
//   events.Set({.OnStatus = [&](const std::string& s, core::Kind k) { Post(...); }});
//   events.Status("Готово", core::KindOK);
//
// Thread-safe; a call running while the sinks are replaced finishes with the
// old set.
#ifndef SLOGAR_CORE_EVENTS_H_
#define SLOGAR_CORE_EVENTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kind.h"

namespace core {

class Events {
 public:
  struct Sinks {
    std::function<void(const std::string& line)> Log{};
    std::function<void(const std::string& text, Kind kind)> OnStatus{};
    // Download or job progress; an empty label and 0, 0 hide the bar.
    std::function<void(const std::string& label, int64_t done, int64_t total)> OnProgress{};
    std::function<void()> OnChange{};
    // The whole session text so far; empty at the start of a session.
    std::function<void(const std::string& text)> OnLive{};
    // The brain's chat changed.
    std::function<void()> OnChat{};
    // A reasoning text came with a brain answer.
    std::function<void(const std::string& text)> OnReasoning{};
  };

  Events();
  explicit Events(Sinks sinks);
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  void Set(Sinks sinks);

  void Log(const std::string& line) const;
  void Status(const std::string& text, Kind kind) const;
  void Progress(const std::string& label, int64_t done, int64_t total) const;
  void Changed() const;
  void Live(const std::string& text) const;
  void ChatChanged() const;
  void Reasoning(const std::string& text) const;
  // A warning for the user: a warn status and a log line. One that comes
  // before any sink can show a status (the settings warn while they load,
  // before the host is up) waits for the first Set that brings OnStatus.
  void Warn(const std::string& text);

 private:
  std::shared_ptr<const Sinks> sinks() const;

  mutable std::mutex mu_;
  std::shared_ptr<const Sinks> sinks_;  // guarded by mu_
  std::vector<std::string> held_;       // guarded by mu_; warnings until OnStatus is there
};

}  // namespace core

#endif  // SLOGAR_CORE_EVENTS_H_
