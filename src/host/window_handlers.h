// The methods the pages call: the main view's table, the table every view
// shares, and the longer jobs they start (recording, brain commands,
// downloads, exports, file dialogs). They act through the window host
// (WebUI) and its outside pieces.
//
//   host::WebUI ui(deps);
//   host::PageMethods methods(&ui, &updater);
//   methods.FillCommon(bridge.common());
//   methods.FillMain(main->handlers());
//
// UI thread, like the handlers it fills in. `ui` and `updater` must outlive
// it; tasks it leaves behind find it gone and do nothing.
#ifndef SLOGAR_HOST_WINDOW_HANDLERS_H_
#define SLOGAR_HOST_WINDOW_HANDLERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "core/config.h"
#include "host/page_bridge.h"
#include "host/window_update.h"
#include "host/window_webui.h"
#include "win/filedialog.h"

namespace host {

class PageMethods {
 public:
  PageMethods(WebUI* ui, Updater* updater);
  PageMethods(const PageMethods&) = delete;
  PageMethods& operator=(const PageMethods&) = delete;

  void FillCommon(Handlers& h);
  void FillMain(Handlers& h);

 private:
  void Command(const std::string& text, bool remember, const std::string& id);
  void SetDiarize(bool on, const Reply& reply);
  void Export(const std::string& format, const std::string& text, const std::string& font,
              int64_t size, const Reply& reply);
  // The subtitles ("srt", "vtt") of the record at `path`, from its transcript.
  void ExportSubtitles(const std::string& path, const std::string& format, const Reply& reply);
  // An export's last steps: `chosen` gets "." + format when it does not end
  // so, `bytes` go there unless `made` failed, and the outcome is shown.
  void Save(const std::string& chosen, const std::string& format, const base::Error& made,
            const std::string& bytes);
  void Install();
  // Shows an open dialog; `done` gets the path, or "" when none was chosen
  // (a dialog that cannot open says so in the status line).
  void PickPath(win::FileDialogRequest request, std::function<void(const std::string&)> done);
  // Changes the settings and saves them; a failed save is shown and logged
  // (the change stays for this run, config.json keeps what it had).
  void SaveConfig(const std::function<void(core::Config&)>& change);
  std::string BrainLabel();
  // Runs a task on the UI thread if this is still there then.
  std::function<void(std::function<void()>)> Later();

  WebUI& ui_;
  Updater& updater_;
  const WebUIDeps& d_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_HANDLERS_H_
