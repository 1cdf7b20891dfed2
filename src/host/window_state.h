// What the main page draws from: the state object, the status line rules,
// the brain labels and the in-memory event log ("Протокол").
//
// BuildState turns a snapshot of the host and core (StateInputs, filled by
// the window host on its UI thread from copies taken under their owners'
// locks) into the page's JSON; the partial forms carry only what a recording
// tick or a status change changes. EventLog may be written from any thread.
//
//   host::StateInputs in = Snapshot();
//   view->Emit("state", host::BuildState(in));
#ifndef SLOGAR_HOST_WINDOW_STATE_H_
#define SLOGAR_HOST_WINDOW_STATE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/config.h"
#include "core/records.h"

namespace host {

// One chat message as the page shows it.
struct ChatLine {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string thinking;  // reasoning that came with it; empty when none
};

struct HistoryLine {
  std::string text;
  bool pinned = false;
};

struct Progress {
  std::string label;
  int64_t done = 0;
  int64_t total = 0;
};

// The labels that describe the active brain.
struct BrainLabels {
  std::string label;
  std::string model;
  bool free = false;
};

// The brain labels of a configuration. `local_name` gives the display name
// of a local model id (empty when the engine does not know it).
BrainLabels LabelsFor(const core::Config& cfg,
                      const std::function<std::string(const std::string& id)>& local_name);

// kPc → "Korvel/Ollama", kCloud → "облако", kLocal → "на этом компьютере",
// kServer → "свой сервер", kOff → "выключен".
std::string BrainKind(core::BrainMode brain_mode);

struct StateInputs {
  core::Config cfg;
  bool recording = false;
  bool paused = false;
  bool busy = false;
  double rec_seconds = 0;
  int64_t parts = 0;
  bool model_ready = false;
  bool diar_ready = false;
  bool can_undo = false;
  bool can_continue = false;
  BrainLabels brain;
  std::string hotkey;
  std::string hotkey_err;
  bool hotkey_on = false;  // the dictation hotkey is registered (none is yet)
  std::vector<HistoryLine> history;
  std::vector<core::Record> records;
  std::string records_dir;
  std::vector<ChatLine> chat;
  std::string status_text;
  int status_kind = 0;
  Progress progress;
  bool offer_download = false;
  int64_t download_bytes = 0;  // the speech package's download, shown with the offer
  base::Json update;           // null when no update is offered
  bool updating = false;
  std::string version;
  std::string thinking;
  std::string last_command;
};

// The full state object.
base::Json BuildState(const StateInputs& in);
// The partial state of a recording tick.
base::Json TickState(const StateInputs& in);
// The partial state after a status change.
base::Json StatusState(const StateInputs& in);
// "while recording in dictaphone mode with records: the first record's name".
std::string LiveRecord(const StateInputs& in);

// What a new status line does besides being shown.
struct StatusEffect {
  bool set_thinking = false;  // thinking := text without its final "…"
  std::string thinking;
  bool log = false;       // goes to the event log
  bool log_done = false;  // as a success
};
StatusEffect EffectOf(const std::string& text, int kind, bool busy);

// One event log entry.
struct LogEntry {
  int64_t ts = 0;  // Unix seconds
  std::string title;
  std::string detail;
  bool done = false;
};
base::Json ToJson(const LogEntry& e);

// The event log: at most 1000 entries; the 1001st drops the oldest 200.
// Thread-safe.
class EventLog {
 public:
  // `now` gives Unix seconds; `added` runs (outside the lock) after each Add.
  EventLog(std::function<int64_t()> now, std::function<void(const LogEntry&)> added = nullptr);
  void Add(const std::string& title, const std::string& detail, bool done);
  std::vector<LogEntry> List() const;

 private:
  const std::function<int64_t()> now_;
  const std::function<void(const LogEntry&)> added_;
  mutable std::mutex mu_;
  std::vector<LogEntry> entries_;  // guarded by mu_
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_STATE_H_
