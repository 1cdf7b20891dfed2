// The window host: the one object that owns the pages' side of the program.
// It turns the core's events into page events (state, status, progress,
// setText) and keeps the event log, the status line, the editor fields and
// the recording ticker. The methods the pages call act through it
// (PageMethods, window_handlers.h).
//
// Outside pieces come in as functions, so tests run the real host with
// fakes: clipboard, shell, file dialogs, quitting, secondary windows.
//
//   host::WebUI ui(deps);
//   ui.InstallCallbacks();
//   host::PageMethods methods(&ui);
//   methods.FillCommon(bridge.common());
//   auto main = bridge.NewView("main", backend);
//   ui.SetMain(main);
//   methods.FillMain(main->handlers());
//   main->Navigate("index.html");
//
// Threads: everything runs on the UI thread (the thread of deps.loop)
// except LogEv and the core's event sinks, which post to it.
#ifndef SLOGAR_HOST_WINDOW_WEBUI_H_
#define SLOGAR_HOST_WINDOW_WEBUI_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task.h"
#include "brain/debug.h"
#include "brain/history.h"
#include "core/app.h"
#include "core/brain.h"
#include "core/records.h"
#include "host/page_bridge.h"
#include "host/window_fields.h"
#include "host/window_state.h"
#include "update/manifest.h"
#include "win/clipboard.h"
#include "win/filedialog.h"
#include "win/hotkey.h"

namespace host {

struct WebUIDeps {
  core::Events* events = nullptr;            // required: the sink of app and brain
  core::App* app = nullptr;                  // required
  core::Brain* brain = nullptr;              // required
  brain::History* history = nullptr;         // the prompt history (UI thread); may be null
  brain::RequestLog* request_log = nullptr;  // the brain's request log; may be null
  base::Loop* loop = nullptr;                // required: the UI loop (tasks, the ticker)
  base::Clock* clock = nullptr;              // required
  win::Clipboard* clipboard = nullptr;       // required
  win::FileDialogs* dialogs = nullptr;       // required
  // The main window, which owns the file dialogs (they stay over it, modal);
  // null, or answering null: no window.
  std::function<win::NativeWindow()> main_window;
  std::function<base::Error(const std::string& path)> shell_open;  // required
  std::function<void()> quit;                                      // ends the program
  std::function<void(const std::string& page)> open_settings;      // may be null
  // Opens a secondary window: "log", "debugger", "wizard"; may be null.
  std::function<void(const std::string& kind)> open_dialog;
  std::function<void(bool on)> apply_on_top;  // may be null
  // The windows' side of a look change (title bars, the pages' zoom); may
  // be null.
  std::function<void()> apply_look;
  // The caption strip: whether it is shown now, and taking its changed
  // settings; null: there is none.
  std::function<bool()> caption_on;
  std::function<void()> caption_apply;
  std::string version;  // "1.3.6 · сборка 61"
  // Global hotkeys; null: the dictation hotkey is never registered.
  win::Hotkeys* hotkeys = nullptr;
  // Whether the session lets hotkeys reach us; null: win::HotkeySupport.
  std::function<win::HotkeySeat()> seat;
  // True while one of the program's own windows has the keyboard; null:
  // never.
  std::function<bool()> own_window_active;
  // The dictation hotkey in another program's window (dictation into
  // other windows): the press, with `hold` for hold-to-talk, and the
  // press's release. Null: a press there only stops a recording.
  std::function<void(bool hold)> outside_press;
  std::function<void()> outside_release;
};

// The look object of the pages' look script: {"contrast", "theme"}.
base::Json LookOf(const core::Config& cfg);

// Runs tasks on `loop` that find `alive` still there when they run; callable
// from any thread, also after `alive` has gone.
std::function<void(std::function<void()>)> PostWhileAlive(base::Loop* loop,
                                                          std::weak_ptr<int> alive);

class WebUI {
 public:
  explicit WebUI(WebUIDeps deps);
  ~WebUI();
  WebUI(const WebUI&) = delete;
  WebUI& operator=(const WebUI&) = delete;

  // The main view; events go to it. UI thread.
  void SetMain(std::shared_ptr<View> main);
  // A secondary window's view: it gets the look, and the download progress
  // while `shown` answers true. UI thread.
  void AddView(std::shared_ptr<View> view, std::function<bool()> shown);
  // The settings' theme, contrast and zoom reach every window and page.
  // UI thread.
  void ApplyLook();
  // Installs the sinks of the core's events (they post to the UI thread);
  // the destructor takes them away again.
  void InstallCallbacks();
  const WebUIDeps& deps() const { return d_; }

  // UI thread.
  void PushState();
  void SetStatus(const std::string& text, int kind);
  void SetProgress(const std::string& label, int64_t done, int64_t total);
  void ReasoningDone();
  void SetOfferDownload(bool on) { offer_download_ = on; }
  // The update on offer (none: nullopt) and whether it is being installed.
  void SetUpdateOffer(std::optional<update::Build> build) { update_offer_ = std::move(build); }
  const std::optional<update::Build>& update_offer() const { return update_offer_; }
  void SetUpdating(bool on) { updating_ = on; }
  bool updating() const { return updating_; }
  // A recording starts now: a session without a file counts from here.
  void NoteRecordStart() { rec_start_ = d_.clock->Now(); }
  void SetLastCommand(const std::string& text) { last_command_ = text; }
  // Sends an event to the main view (none before SetMain).
  void Emit(const std::string& event, const base::Json& payload);
  // Shows and logs a save of the settings that failed.
  void SaveFailed(const base::Error& err);
  // Any thread.
  void LogEv(const std::string& title, const std::string& detail, bool done);

  // Starts a recording into the page field `id` ("dictaphone" starts that
  // field afresh) or, while one records, stops it. `hold_back`: the phrases
  // wait for the stop (hold-to-talk). Without the speech model, offers the
  // download instead. UI thread.
  void Record(const std::string& id, bool hold_back = false);

  // (Re)registers the dictation hotkey from `hotkey_mods` and `hotkey_vk`:
  // after the main window exists, and after the settings change. A failure
  // is kept for the page (`hotkeyErr`), logged and shown; in a session that
  // allows no hotkeys (Wayland, no display) nothing is registered and the
  // status says so, once per run. UI thread.
  void RegisterHotkey();
  // The dictation hotkey, posted from its thread: in the program's own
  // window it records into the page; elsewhere it goes to outside_press.
  // With `hotkey_hold` the press starts and the release stops. UI thread.
  void HotkeyPressed();
  void HotkeyReleased();
  // The display went away: the hotkeys are dead until the next start. Any
  // thread.
  void HotkeysGone();

  // The last registration failure of the dictation hotkey; "" when none.
  const std::string& hotkey_err() const { return hotkey_err_; }

  StateInputs Snapshot();
  EventLog& log() { return *log_; }
  // The editor field `id`, made on first use. Any thread.
  std::shared_ptr<WebField> Field(const std::string& id);

  // The full state with the record list read again (a thinking line ends
  // once the core is no longer busy).
  base::Json FullState();

 private:
  // While a recording runs, a timer on the UI loop sends a tick state every
  // 500 ms; the first tick after the recording's end sends the full state.
  void StartTicker();
  void Tick();

  WebUIDeps d_;
  std::shared_ptr<View> main_;
  struct Secondary {
    std::shared_ptr<View> view;
    std::function<bool()> shown;
  };
  std::vector<Secondary> views_;  // UI thread
  // Runs a task on the UI thread if the host is still there then; callable
  // from any thread, also after the host has gone.
  std::function<void(std::function<void()>)> Later();

  const std::shared_ptr<EventLog> log_;  // the core's Log writes to it directly
  bool callbacks_ = false;               // InstallCallbacks ran
  std::string status_text_;              // UI thread
  int status_kind_ = 0;                  // UI thread
  Progress progress_;                    // UI thread
  std::string thinking_;                 // UI thread
  std::string last_command_;             // UI thread
  std::string hotkey_err_;               // the registration's failure for the page; UI thread
  bool hotkey_on_ = false;               // the dictation hotkey is registered; UI thread
  std::string hotkey_note_;              // the status the hotkey's registration left; UI thread
  bool seat_noted_ = false;              // the session's lack of hotkeys was told; UI thread
  bool hold_own_ = false;        // a hold-to-talk press records in our own window; UI thread
  bool press_outside_ = false;   // the last press went to outside_press; UI thread
  bool offer_download_ = false;  // UI thread
  std::optional<update::Build> update_offer_;  // UI thread
  bool updating_ = false;                      // UI thread
  // When the last recording was started; none before the first. UI thread.
  std::optional<std::chrono::steady_clock::time_point> rec_start_;
  base::Loop::TimerId ticker_ = 0;  // the next tick's timer; 0 when none. UI thread
  // The record list as of the last full state; while a dictaphone records,
  // ticks read only its live file again. UI thread.
  std::vector<core::Record> records_;
  std::mutex fields_mu_;
  std::map<std::string, std::shared_ptr<WebField>> fields_;  // guarded by fields_mu_
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);    // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_WEBUI_H_
