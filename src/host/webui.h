// The window host: the one object that owns the pages' side of the program.
// It turns the core's callbacks into page events (state, status, progress,
// setText), keeps the event log, the status line and the editor fields, and
// fills the handler tables the pages call (main view and common).
//
// Outside pieces come in as functions, so tests run the real host with
// fakes: clipboard, shell, file dialogs, quitting, secondary windows.
//
//   host::WebUI ui(deps);
//   ui.InstallCallbacks();
//   ui.FillCommon(bridge.common());
//   auto main = bridge.NewView("main", backend);
//   ui.SetMain(main);
//   ui.FillMain(main->handlers());
//   main->Navigate("index.html");
//
// Threads: everything runs on the UI thread (reached through deps.post)
// except LogEv and the core's callbacks, which post.
#ifndef SLOGAR_HOST_WEBUI_H_
#define SLOGAR_HOST_WEBUI_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "brain/debug.h"
#include "brain/history.h"
#include "core/app.h"
#include "core/brain.h"
#include "host/bridge.h"
#include "host/fields.h"
#include "host/state.h"
#include "win/clipboard.h"
#include "win/filedialog.h"

namespace host {

struct WebUIDeps {
  core::App* app = nullptr;                  // required
  core::Brain* brain = nullptr;              // required
  brain::History* history = nullptr;         // the prompt history (UI thread); may be null
  brain::RequestLog* request_log = nullptr;  // the brain's request log; may be null
  PostFn post;                               // required: runs a task on the UI thread
  base::Clock* clock = nullptr;              // required
  base::Sleeper* sleeper = nullptr;          // required: the recording ticker's pace
  win::Clipboard* clipboard = nullptr;       // required
  win::FileDialogs* dialogs = nullptr;       // required; owned by the main window
  std::function<base::Error(const std::string& path)> shell_open;  // required
  std::function<void()> quit;                                      // ends the program
  std::function<void(const std::string& page)> open_settings;      // may be null
  // Opens a secondary window: "log", "debugger", "wizard"; may be null.
  std::function<void(const std::string& kind)> open_dialog;
  std::function<void(bool on)> apply_on_top;  // may be null
  // The bytes of an export ("md", "docx", "txt") of Markdown `text`; null:
  // Markdown and plain text are written as they stand and DOCX is refused.
  std::function<base::Error(const std::string& format, const std::string& text,
                            const std::string& font, int64_t size, std::string* bytes)>
      render_export;
  std::string version;  // "1.3.6 · сборка 61"
};

class WebUI {
 public:
  explicit WebUI(WebUIDeps deps);
  ~WebUI();
  WebUI(const WebUI&) = delete;
  WebUI& operator=(const WebUI&) = delete;

  // The main view; events go to it. UI thread.
  void SetMain(std::shared_ptr<View> main);
  // Installs the core's callbacks (they post to the UI thread); the
  // destructor takes them away again.
  void InstallCallbacks();
  void FillCommon(Handlers& h);
  void FillMain(Handlers& h);

  // UI thread.
  void PushState();
  void SetStatus(const std::string& text, int kind);
  void SetProgress(const std::string& label, int64_t done, int64_t total);
  void ReasoningDone();
  void SetOfferDownload(bool on) { offer_download_ = on; }
  // Shows and logs a save of the settings that failed.
  void SaveFailed(const base::Error& err);
  // Any thread.
  void LogEv(const std::string& title, const std::string& detail, bool done);

  StateInputs Snapshot();
  EventLog& log() { return *log_; }
  // The editor field `id`, made on first use. Any thread.
  std::shared_ptr<WebField> Field(const std::string& id);

  // Ends the recording ticker for good and waits for its task (teardown).
  void StopTicker();

 private:
  void Emit(const std::string& event, const base::Json& payload);
  void StartTicker();
  // Changes the settings and saves them; a failed save is shown and logged
  // (the change stays for this run, config.json keeps what it had).
  void SaveConfig(const std::function<void(core::Config&)>& change);
  void Record(const std::string& id);
  void Command(const std::string& text, bool remember, const std::string& id);
  void SetDiarize(bool on, const Reply& reply);
  void Export(const std::string& format, const std::string& text, const std::string& font,
              int64_t size, const Reply& reply);
  void Install();
  // Shows an open dialog; `done` gets the path, or "" when none was chosen
  // (a dialog that cannot open says so in the status line).
  void PickPath(win::FileDialogRequest request, std::function<void(const std::string&)> done);
  std::string BrainLabel();

  WebUIDeps d_;
  std::shared_ptr<View> main_;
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
  bool offer_download_ = false;          // UI thread
  // When the last recording was started; none before the first. UI thread.
  std::optional<std::chrono::steady_clock::time_point> rec_start_;
  std::atomic<int32_t> ticker_{0};
  std::atomic<int32_t> ticker_stop_{0};
  std::mutex ticker_mu_;
  std::condition_variable ticker_done_;
  int ticker_threads_ = 0;  // guarded by ticker_mu_
  std::mutex fields_mu_;
  std::map<std::string, std::shared_ptr<WebField>> fields_;  // guarded by fields_mu_
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);    // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_WEBUI_H_
