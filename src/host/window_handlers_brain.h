// The brain settings page's calls that reach the network and the local
// engine: checkBrain, cloudModels, downloadModel, refreshCatalog and
// installEngine, and the page data's `local` part. The settings dialog
// installs them on its view (Fill); each runs in a background task and
// replies from there. One download (engine or model) runs at a time; the
// view's cancelDownload stops it, and the core's downloads too.
//
//   host::BrainSettings brain_settings(&ui, {.http = http, .client = client,
//                                            .engine_dir = data.BrainDir(), ...});
//   brain_settings.Fill(dialog->handlers(), dialog);
//
// UI thread, like the handlers. `ui` and the pointers in the deps must
// outlive the object; tasks it leaves behind find it gone and do nothing
// on the UI thread.
#ifndef SLOGAR_HOST_WINDOW_HANDLERS_BRAIN_H_
#define SLOGAR_HOST_WINDOW_HANDLERS_BRAIN_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "brain/chat.h"
#include "host/page_bridge.h"
#include "host/window_webui.h"
#include "localllm/catalog.h"
#include "localllm/install.h"
#include "win/http.h"

namespace host {

struct BrainSettingsDeps {
  win::Http* http = nullptr;             // required: downloads and the catalogue
  brain::Client client{};                // required: the model listings
  std::string engine_dir;                // required: the data folder's brain folder
  localllm::Catalog* catalog = nullptr;  // required
  // The engine manager's stop-and-swap for an install over a running
  // engine (localllm::EngineDeps::while_stopped); may be empty.
  std::function<void(const std::function<void()>& swap)> while_stopped{};
  const localllm::EngineSource* engine_source = nullptr;  // null: the active one
  // The brain page's data for settingsRefresh; empty: {"local": Local()}.
  std::function<base::Json()> page_data{};
};

class BrainSettings {
 public:
  BrainSettings(WebUI* ui, BrainSettingsDeps deps);
  BrainSettings(const BrainSettings&) = delete;
  BrainSettings& operator=(const BrainSettings&) = delete;

  // Installs the calls on a settings view's table; settingsRefresh goes to
  // `view`. The view's cancelDownload stops these downloads and the core's.
  void Fill(Handlers& h, std::shared_ptr<View> view);

  // The brain page's `local`: engineInstalled, backend, model, installed
  // [{id, name}], catalog [{id, name, sizeGB, ramGB, about, has}].
  base::Json Local();

 private:
  struct Shared;  // what the background tasks hold (window_handlers_brain.cpp)

  // Runs `job` in a background task.
  void Run(std::function<void(Shared&)> job);
  // Runs `fn` on the UI thread if this is still there then; any thread.
  std::function<void(std::function<void()>)> Later();
  // Emits settingsRefresh with fresh data to `view`. UI thread.
  void Refresh(const std::weak_ptr<View>& view);

  WebUI& ui_;
  const WebUIDeps& d_;
  const std::shared_ptr<Shared> shared_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_HANDLERS_BRAIN_H_
