/*
 * Shapes a snapshot of the program's state into the JSON the page draws from, and decides what a
 * status line causes besides being shown. The full and the tick forms share RecordsJson and
 * LiveRecord, so the same keys carry the same shape in both. Everything works on its arguments
 * alone except EventLog, which keeps a bounded list of entries behind a mutex.
 */
#include "host/window_state.h"

#include <utility>

#include "brain/cloud.h"
#include "core/kind.h"

namespace host {
namespace {

constexpr char kEllipsis[] = "…";
// Trimming in blocks avoids shifting the vector on every Add: the 1001st entry leaves 801, and the
// next trim comes 200 entries later. kLogTrim must stay no larger than kMaxLog + 1, or the erased
// range would run past the end.
constexpr size_t kMaxLog = 1000;
constexpr size_t kLogTrim = 200;

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A service without a list, or a model that its list lacks, counts as not free.
bool CloudModelFree(const core::Config& cfg) {
  auto list = cfg.cloud_lists.find(cfg.cloud_service);
  if (list == cfg.cloud_lists.end()) return false;
  for (const core::ModelInfo& m : list->second)
    if (m.id == cfg.cloud_model) return m.free;
  return false;
}

base::Json RecordsJson(const std::vector<core::Record>& records) {
  base::Json out = base::Json::array();
  for (const core::Record& r : records)
    out.push_back({{"path", r.Path}, {"name", r.Name}, {"seconds", r.Seconds}, {"bytes", r.Bytes}});
  return out;
}

}  // namespace

std::string BrainKind(core::BrainMode brain_mode) {
  switch (brain_mode) {
    case core::BrainMode::kPc:
      return "Korvel/Ollama";
    case core::BrainMode::kCloud:
      return "облако";
    case core::BrainMode::kLocal:
      return "на этом компьютере";
    case core::BrainMode::kServer:
      return "свой сервер";
    case core::BrainMode::kOff:
      break;
  }
  // Reached for kOff, and for a value outside the enum.
  return "выключен";
}

BrainLabels LabelsFor(const core::Config& cfg,
                      const std::function<std::string(const std::string& id)>& local_name) {
  // With the brain off no branch applies, and the labels stay empty with free false.
  BrainLabels out;
  const core::BrainMode mode = cfg.brain_mode;
  if (mode == core::BrainMode::kCloud) {
    const brain::CloudService* s = brain::ServiceByID(cfg.cloud_service);
    out.label = s != nullptr ? s->name : "облако";
    if (!cfg.cloud_model.empty()) out.label += " · " + cfg.cloud_model;
    out.model = out.label;
    out.free = CloudModelFree(cfg);
  } else if (mode == core::BrainMode::kLocal) {
    // Calling an empty std::function throws, so a missing lookup is treated like an unknown name,
    // and the model id is shown instead.
    std::string name = local_name ? local_name(cfg.local_model) : "";
    out.label = name.empty() ? cfg.local_model : name;
    out.model = out.label;
  } else if (mode == core::BrainMode::kServer) {
    out.label = cfg.server_model.empty() ? "сервер" : "сервер · " + cfg.server_model;
    // Here the model is the bare name without the prefix, empty when none is set; the cloud and
    // local branches repeat the whole label.
    out.model = cfg.server_model;
  } else if (mode == core::BrainMode::kPc) {
    out.label = cfg.pc_model.empty() ? "Korvel" : "Korvel · " + cfg.pc_model;
    out.model = cfg.pc_model;
  }
  return out;
}

std::string LiveRecord(const StateInputs& in) {
  // The first entry is taken as it comes, so the order of in.records decides the name. The empty
  // test also guards the index.
  if (in.recording && in.cfg.mode == core::Mode::kDictaphone && !in.records.empty())
    return in.records[0].Name;
  return "";
}

base::Json BuildState(const StateInputs& in) {
  const core::Config& c = in.cfg;
  base::Json chips = base::Json::array();
  for (const core::Chip& chip : c.chips)
    chips.push_back({{"title", chip.title}, {"command", chip.command}});
  base::Json history = base::Json::array();
  for (const HistoryLine& h : in.history)
    history.push_back({{"text", h.text}, {"pinned", h.pinned}});
  base::Json chat = base::Json::array();
  for (const ChatLine& m : in.chat) {
    base::Json line = {{"role", m.role}, {"content", m.content}};
    if (!m.thinking.empty()) line["thinking"] = m.thinking;
    chat.push_back(std::move(line));
  }
  base::Json s;
  s["mode"] = core::Word(c.mode);
  s["recording"] = in.recording;
  s["paused"] = in.paused;
  s["busy"] = in.busy;
  s["recSeconds"] = in.rec_seconds;
  s["parts"] = in.parts;
  s["modelReady"] = in.model_ready;
  s["brainOn"] = c.brain_mode != core::BrainMode::kOff;
  s["brainLabel"] = in.brain.label;
  s["brainKind"] = BrainKind(c.brain_mode);
  s["brainModel"] = in.brain.model;
  s["canUndo"] = in.can_undo;
  s["canContinue"] = in.can_continue;
  s["brainFree"] = in.brain.free;
  s["onTop"] = c.on_top;
  // The setting is stored as a refusal, so it is inverted for the page.
  s["wordDirect"] = !c.no_word_com;
  s["wordReview"] = c.word_review;
  s["docContextCloud"] = c.doc_context_cloud;
  s["hotkey"] = in.hotkey;
  s["hotkeyErr"] = in.hotkey_err;
  s["hotkeyOn"] = in.hotkey_on;
  s["chips"] = std::move(chips);
  s["history"] = std::move(history);
  s["records"] = RecordsJson(in.records);
  s["recordsDir"] = in.records_dir;
  s["chat"] = std::move(chat);
  s["status"] = {{"text", in.status_text}, {"kind", core::KindName(in.status_kind)}};
  s["progress"] = {
      {"label", in.progress.label}, {"done", in.progress.done}, {"total", in.progress.total}};
  // Needs both the setting and the loaded state: switched on but not ready still goes out as
  // false.
  s["diarize"] = c.diarize_enabled && in.diar_ready;
  s["offerDownload"] = in.offer_download;
  s["downloadBytes"] = in.download_bytes;
  s["update"] = in.update;
  s["updating"] = in.updating;
  s["version"] = in.version;
  s["thinking"] = in.thinking;
  s["lastCommand"] = in.last_command;
  s["liveRecord"] = LiveRecord(in);
  return s;
}

base::Json TickState(const StateInputs& in) {
  // "recording" is a constant, so this form suits only a running recording. LiveRecord still reads
  // in.recording, which has to be true for a name to appear.
  return {{"recSeconds", in.rec_seconds}, {"recording", true},
          {"paused", in.paused},          {"busy", in.busy},
          {"liveRecord", LiveRecord(in)}, {"records", RecordsJson(in.records)}};
}

base::Json StatusState(const StateInputs& in) {
  return {{"thinking", in.thinking},
          {"busy", in.busy},
          {"canUndo", in.can_undo},
          {"canContinue", in.can_continue}};
}

// The two tests look at different kinds, so one status either sets the thinking text or goes to
// the log, never both. An info text that ends in "…" while idle does neither.
StatusEffect EffectOf(const std::string& text, int kind, bool busy) {
  StatusEffect e;
  if (kind == core::KindInfo && busy && EndsWith(text, kEllipsis) &&
      !StartsWith(text, "Распознаю")) {
    // Sizes are in bytes: in UTF-8 "Думаю…" has 13, the ellipsis takes 3, and the 10 bytes of
    // "Думаю" remain. sizeof(kEllipsis) would also count the terminating zero and cut into the
    // last letter.
    e.set_thinking = true;
    e.thinking = text.substr(0, text.size() - std::string_view(kEllipsis).size());
  }
  if (kind == core::KindError) {
    e.log = true;
  } else if (kind == core::KindOK && StartsWith(text, "Готово") &&
             !StartsWith(text, "Готово — поставьте")) {
    e.log = true;
    e.log_done = true;
  }
  return e;
}

base::Json ToJson(const LogEntry& e) {
  base::Json j = {{"ts", e.ts}, {"title", e.title}};
  // Empty details and a false done are left out, so a reader must take a missing key as that
  // default.
  if (!e.detail.empty()) j["detail"] = e.detail;
  if (e.done) j["done"] = true;
  return j;
}

// `now` must be callable, since Add calls it unconditionally; `added` may be empty.
EventLog::EventLog(std::function<int64_t()> now, std::function<void(const LogEntry&)> added)
    : now_(std::move(now)), added_(std::move(added)) {}

void EventLog::Add(const std::string& title, const std::string& detail, bool done) {
  LogEntry e{now_(), title, detail, done};
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(e);
    if (entries_.size() > kMaxLog)
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(kLogTrim));
  }
  // Runs after the lock is released, so the callback may call List or Add without deadlocking on
  // mu_. It gets the local entry, which a trim by another thread cannot invalidate.
  if (added_) added_(e);
}

std::vector<LogEntry> EventLog::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is made before the lock is released, so the caller can walk it while other threads
  // add entries.
  return entries_;
}

}  // namespace host
