/*
 * Turns core events, hotkey presses and record commands into member state on the UI thread and
 * sends that state to the pages as events. Core sinks post a task that runs only while the host
 * lives; the task updates a member such as status_text_ or progress_ and emits. Starting a
 * recording or registering the hotkey ends in PushState, which lists the records again, builds the
 * full state from Snapshot and arms the ticker while a recording runs. Ticks then send a smaller
 * state until the recording ends. SetMain must come before PushState for a page to receive
 * anything.
 */
#include "host/window_webui.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "base/task.h"
#include "core/config_layout.h"
#include "core/kind.h"
#include "core/records.h"
#include "host/window_update.h"
#include "setup/packages.h"
#include "win/hotkey.h"

namespace host {
namespace {

constexpr std::chrono::milliseconds kTickMs{500};
constexpr char kSaveFailed[] = "Настройки не сохранились";

constexpr int kDictationHotkey = 1;
constexpr char kWaylandNote[] =
    "Диктовка в другие окна недоступна в сеансе Wayland — войдите в сеанс X11 или диктуйте в окне "
    "Слогаря";
constexpr char kNoDisplayNote[] = "Диктовка в другие окна недоступна без графического сеанса";
constexpr char kHotkeysGone[] = "Горячие клавиши отключены: нет связи с X-сервером";

// Cuts to whole seconds and never carries minutes into hours: 75.9 gives "1:15" and 3725 gives
// "62:05". Zero, negative and NaN input all give "0:00", because the comparison with 0 fails for
// each.
std::string Mmss(double seconds) {
  const int64_t s = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return buf;
}

// The page field the hotkey records into in the program's own window.
const char* HotkeyField(core::Mode mode) {
  switch (mode) {
    case core::Mode::kChat:
      return "chat";
    case core::Mode::kDictaphone:
      return "dictaphone";
    default:
      return "text";
  }
}

// Wall-clock time, cut to whole seconds, for stamping log entries; elapsed recording time uses
// clock->Now() instead.
int64_t UnixSeconds(base::Clock* clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock->WallNow().time_since_epoch())
      .count();
}

}  // namespace

// The log's time function holds the raw clock pointer, not the host, so the log can outlive the
// host as long as the clock does. d_ is declared before log_, so d_.clock is already set when it
// is captured.
WebUI::WebUI(WebUIDeps deps)
    : d_(std::move(deps)),
      log_(std::make_shared<EventLog>([clock = d_.clock] { return UnixSeconds(clock); })) {}

// The ticker's callback holds a bare `this` with no alive check, so it must be cancelled here.
// Posted tasks need no cancelling: they find alive_ expired.
WebUI::~WebUI() {
  if (callbacks_) d_.events->Set({});
  if (ticker_ != 0) d_.loop->Cancel(ticker_);
}

// The check happens when the task runs, not when it is posted. It protects `fn` only if the owner
// of `alive` is destroyed on the loop's own thread, so that nothing can go away between the check
// and the call. `loop` is a raw pointer and must outlive the returned function.
std::function<void(std::function<void()>)> PostWhileAlive(base::Loop* loop,
                                                          std::weak_ptr<int> alive) {
  return [loop, alive = std::move(alive)](std::function<void()> fn) {
    loop->Post([alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
}

std::function<void(std::function<void()>)> WebUI::Later() {
  return PostWhileAlive(d_.loop, alive_);
}

void WebUI::SetMain(std::shared_ptr<View> main) { main_ = std::move(main); }

void WebUI::AddView(std::shared_ptr<View> view, std::function<bool()> shown) {
  views_.push_back({std::move(view), std::move(shown)});
}

base::Json LookOf(const core::Config& cfg) {
  return {{"theme", cfg.theme}, {"contrast", cfg.high_contrast}};
}

void WebUI::ApplyLook() {
  const std::string script = LookScript(LookOf(d_.app->config().Snapshot()));
  if (main_) main_->Eval(script);
  // Hidden windows get the look too, unlike progress, so they are not out of date when shown.
  for (const Secondary& s : views_) s.view->Eval(script);
  if (d_.apply_look) d_.apply_look();
}

// Without a main view the event is dropped, not queued; a later full state has to bring the page
// up to date.
void WebUI::Emit(const std::string& event, const base::Json& payload) {
  if (main_) main_->Emit(event, payload);
}

std::shared_ptr<WebField> WebUI::Field(const std::string& id) {
  std::lock_guard<std::mutex> lock(fields_mu_);
  // A new id inserts a null pointer, which the next check fills. The lock covers both steps, so
  // two threads asking for the same id get the same field.
  std::shared_ptr<WebField>& f = fields_[id];
  if (!f) {
    f = std::make_shared<WebField>(id, [this, later = Later()](const base::Json& ev) {
      later([this, ev] { Emit("setText", ev); });
    });
  }
  return f;
}

void WebUI::InstallCallbacks() {
  // The core may report after the host has gone (a field it still holds,
  // a call running while the callbacks are replaced): nothing here touches
  // the host outside a task that finds it alive.
  auto post = Later();
  core::Events::Sinks cb;
  // Holds the shared log rather than the host, so a line that arrives after the host has gone
  // still has somewhere to go.
  cb.Log = [log = log_](const std::string& line) { log->Add(line, "", false); };
  cb.OnStatus = [this, post](const std::string& text, core::Kind kind) {
    post([this, text, kind] { SetStatus(text, kind); });
  };
  cb.OnProgress = [this, post](const std::string& label, int64_t done, int64_t total) {
    post([this, label, done, total] { SetProgress(label, done, total); });
  };
  cb.OnChange = [this, post] { post([this] { PushState(); }); };
  cb.OnChat = cb.OnChange;
  // The reasoning text is dropped; the page is told only that reasoning ended.
  cb.OnReasoning = [this, post](const std::string&) { post([this] { ReasoningDone(); }); };
  d_.events->Set(std::move(cb));
  callbacks_ = true;
}

// Feeds the full, status and tick states alike. The record list comes from records_, so taking a
// snapshot does not read the directory.
StateInputs WebUI::Snapshot() {
  StateInputs in;
  core::App& app = *d_.app;
  in.cfg = app.config().Snapshot();
  in.recording = app.Recording();
  in.paused = app.Paused();
  in.busy = app.Busy();
  // The audio written to the record file; a session without one (dictation)
  // counts the time since its start.
  in.rec_seconds = app.RecSeconds();
  if (in.rec_seconds <= 0) {
    in.rec_seconds = 0;
    if (in.recording && rec_start_)
      in.rec_seconds = std::chrono::duration<double>(d_.clock->Now() - *rec_start_).count();
  }
  in.parts = app.Parts();
  in.model_ready = app.ModelReady();
  in.diar_ready = app.DiarModelReady();
  in.can_undo = d_.brain->CanUndo();
  in.can_continue = d_.brain->CanContinue();
  in.brain = LabelsFor(in.cfg, nullptr);
  in.hotkey = win::HotkeyText(static_cast<uint32_t>(in.cfg.hotkey_mods),
                              static_cast<uint32_t>(in.cfg.hotkey_vk));
  if (d_.history != nullptr)
    for (const brain::HistoryItem& item : d_.history->items())
      in.history.push_back({item.text, item.pinned});
  in.records_dir = core::DataLayout(app.Dir()).RecordsDir();
  in.records = records_;
  const std::vector<brain::Message> chat = d_.brain->ChatMessages();
  const std::map<int, std::string> thinking = d_.brain->ChatThinking();
  // Thinking is keyed by position in the chat: with three messages and an entry only for key 1,
  // messages 0 and 2 get an empty string.
  for (size_t i = 0; i < chat.size(); ++i) {
    auto t = thinking.find(static_cast<int>(i));
    in.chat.push_back({chat[i].role, chat[i].content, t == thinking.end() ? "" : t->second});
  }
  in.hotkey_err = hotkey_err_;
  in.hotkey_on = hotkey_on_;
  in.status_text = status_text_;
  in.status_kind = status_kind_;
  in.progress = progress_;
  in.offer_download = offer_download_;
  if (offer_download_) in.download_bytes = setup::SpeechBytes(setup::PackagesFor(in.cfg));
  in.update = update_offer_ ? ToJson(*update_offer_) : base::Json(nullptr);
  in.updating = updating_;
  in.version = d_.version;
  in.thinking = thinking_;
  in.last_command = last_command_;
  return in;
}

base::Json WebUI::FullState() {
  // Must precede Snapshot, which copies thinking_ into the state being built.
  if (!d_.app->Busy()) thinking_.clear();
  records_ = core::ListRecords(core::DataLayout(d_.app->Dir()).RecordsDir());
  return BuildState(Snapshot());
}

void WebUI::PushState() {
  // Returns before FullState, so the records directory is not read when there is no page to show
  // it.
  if (!main_) return;
  Emit("state", FullState());
  if (d_.app->Recording()) StartTicker();
}

void WebUI::StartTicker() {
  if (ticker_ == 0) ticker_ = d_.loop->After(kTickMs, [this] { Tick(); });
}

void WebUI::Tick() {
  // StartTicker arms only when ticker_ is 0, so without this reset the chain of ticks would end
  // after the first.
  ticker_ = 0;
  if (!d_.app->Recording()) {
    PushState();  // one full state follows the last tick
    return;
  }
  StateInputs in = Snapshot();
  // `in` was filled before this read, so the refreshed entry is copied into it; otherwise the page
  // would get the previous tick's data. If the read fails, the earlier copy is sent.
  if (!LiveRecord(in).empty() && core::ReadRecord(records_[0].Path, &records_[0]))
    in.records[0] = records_[0];
  Emit("state", TickState(in));
  StartTicker();
}

void WebUI::SetStatus(const std::string& text, int kind) {
  // The model's greeting would hide why dictation into other windows does
  // not work.
  if (text == core::kReadyStatus && !hotkey_note_.empty() && status_text_ == hotkey_note_) return;
  // Stored before the main view check, so a status set before the page exists still reaches it
  // with the next full state. Snapshot below also reads these members.
  status_text_ = text;
  status_kind_ = kind;
  const StatusEffect e = EffectOf(text, kind, d_.app->Busy());
  if (e.set_thinking) thinking_ = e.thinking;
  if (e.log) LogEv(text, "", e.log_done);
  if (!main_) return;
  Emit("status", {{"text", text}, {"kind", core::KindName(kind)}});
  Emit("state", StatusState(Snapshot()));
}

void WebUI::SetProgress(const std::string& label, int64_t done, int64_t total) {
  // Kept for later states; only the small progress event is sent now.
  progress_ = {label, done, total};
  const base::Json ev{{"label", label}, {"done", done}, {"total", total}};
  Emit("progress", ev);
  for (const Secondary& s : views_)
    if (s.shown()) s.view->Emit("progress", ev);
}

void WebUI::ReasoningDone() { Emit("reasoningDone", nullptr); }

void WebUI::LogEv(const std::string& title, const std::string& detail, bool done) {
  log_->Add(title, detail, done);
}

void WebUI::SaveFailed(const base::Error& err) {
  SetStatus(std::string(kSaveFailed) + ": " + err.text(), core::KindWarn);
  LogEv(kSaveFailed, err.text(), false);
}

void WebUI::Record(const std::string& id, bool hold_back) {
  core::App& app = *d_.app;
  const core::Config cfg = app.config().Snapshot();
  if (app.Recording()) {
    // Read before the stop, while the session being logged is still running. 75.9 seconds and 3
    // parts are logged as "1:15 · 3 ч.".
    const double seconds = app.RecSeconds();
    const int parts = app.Parts();
    app.StopRecording();
    if (cfg.mode == core::Mode::kDictaphone)
      LogEv("Диктофон: запись остановлена", Mmss(seconds) + " · " + std::to_string(parts) + " ч.",
            true);
    return;
  }
  if (!app.ModelReady()) {
    // Set before PushState so that the state sent to the page already carries the offer and its
    // download size.
    SetOfferDownload(true);
    if (d_.open_dialog) d_.open_dialog("wizard");
    PushState();
    return;
  }
  // The configured mode decides the kind of session, while `id` decides which field receives the
  // text and whether it is cleared first.
  const bool dictaphone = cfg.mode == core::Mode::kDictaphone;
  std::shared_ptr<WebField> field = Field(id);
  if (id == "dictaphone") {
    field->Set("", 0, 0);
    Emit("setText", {{"id", "dictaphone"}, {"text", ""}, {"selStart", 0}, {"selEnd", 0}});
  }
  // Set before the start, so a snapshot taken once recording is on does not count from the
  // previous session. If the start fails the value is harmless: Snapshot uses it only while
  // recording.
  NoteRecordStart();
  if (base::Error err =
          app.StartRecording(field, {.dictaphone = dictaphone, .hold_back = hold_back})) {
    SetStatus(err.text(), core::KindError);
  } else if (dictaphone) {
    LogEv("Диктофон: запись начата", "микрофон по умолчанию", false);
  } else if (cfg.mode == core::Mode::kDictation) {
    SetStatus("Запись — фразы вставляются по ходу речи", core::KindInfo);
  }
  PushState();
}

void WebUI::RegisterHotkey() {
  if (d_.hotkeys == nullptr) return;
  // Dropping the old registration and its results first means each path below begins from "off, no
  // error".
  d_.hotkeys->Unregister(kDictationHotkey);
  hotkey_on_ = false;
  hotkey_err_.clear();
  const win::HotkeySeat seat = d_.seat ? d_.seat() : win::HotkeySupport();
  if (seat != win::HotkeySeat::kAvailable) {
    if (!seat_noted_) {
      seat_noted_ = true;
      hotkey_note_ = seat == win::HotkeySeat::kWayland ? kWaylandNote : kNoDisplayNote;
      LogEv(hotkey_note_, "", false);
      SetStatus(hotkey_note_, core::KindWarn);
    }
    PushState();
    return;
  }
  const core::Config cfg = d_.app->config().Snapshot();
  const auto mods = static_cast<uint32_t>(cfg.hotkey_mods);
  const auto key = static_cast<uint32_t>(cfg.hotkey_vk);
  auto post = Later();
  base::Error err = d_.hotkeys->Register(
      kDictationHotkey, mods, key, [this, post] { post([this] { HotkeyPressed(); }); },
      [this, post] { post([this] { HotkeyReleased(); }); });
  // A failure fills two strings: hotkey_err_ travels in the page state until the next
  // registration, and hotkey_note_ becomes the status line, which SetStatus keeps from being
  // replaced by the ready status.
  if (err) {
    const std::string k = win::HotkeyText(mods, key);
    if (err.Is(win::kErrHotkeyTaken)) {
      hotkey_err_ = "Сочетание " + k + " занято другой программой";
      LogEv("Горячая клавиша " + k + " занята", err.text(), false);
      hotkey_note_ = "Сочетание " + k + " занято — выберите другое: Настройки → Диктовка";
    } else {
      hotkey_err_ = "Сочетание " + k + ": " + err.text();
      LogEv("Горячая клавиша " + k + " не работает", err.text(), false);
      hotkey_note_ = "Сочетание " + k + " не работает — выберите другое: Настройки → Диктовка";
    }
    SetStatus(hotkey_note_, core::KindWarn);
  } else {
    hotkey_on_ = true;
  }
  PushState();
}

void WebUI::HotkeyPressed() {
  core::App& app = *d_.app;
  const core::Config cfg = app.config().Snapshot();
  const bool own = d_.own_window_active && d_.own_window_active();
  // Both flags are set anew on each press, so the release follows the route its press took even if
  // the focus has moved in between.
  hold_own_ = false;
  press_outside_ = !own && d_.outside_press != nullptr;
  if (press_outside_) {
    d_.outside_press(cfg.hotkey_hold);
    return;
  }
  if (app.Recording() || own) {
    // In our window a press starts or stops; elsewhere (with nothing to
    // dictate there) it can only stop.
    const bool start = !app.Recording();
    Record(HotkeyField(cfg.mode), cfg.hotkey_hold);
    hold_own_ = start && cfg.hotkey_hold && app.Recording();
  }
}

void WebUI::HotkeyReleased() {
  if (std::exchange(press_outside_, false)) {
    if (d_.outside_release) d_.outside_release();
    return;
  }
  // The flag is cleared as it is read, so a repeated release has no effect. Recording is checked
  // again because it may have ended while the key was held.
  if (std::exchange(hold_own_, false) && d_.app->Recording()) d_.app->StopRecording();
}

void WebUI::HotkeysGone() {
  // The whole body is posted, since these members belong to the UI thread.
  Later()([this] {
    hotkey_on_ = false;
    LogEv(kHotkeysGone, "", false);
    hotkey_note_ = kHotkeysGone;
    SetStatus(kHotkeysGone, core::KindWarn);
    PushState();
  });
}

}  // namespace host
