// The settings dialogs' host: the five pages of settings.html, the data each
// page receives (settingsGet), what saving a page does (settingsSave), and
// the calls only settings views have.
//
//   host::Settings settings(&ui, {.open_dialog = [&](auto&&... a) { return dialogs.Open(a...); }});
//   ui_deps.open_settings = [&](const std::string& page) { settings.Open(page); };
//
// Stored access keys reach a page only masked (settings_keys.h). UI thread,
// like the handlers it installs; `ui` must outlive it.
#ifndef SLOGAR_HOST_SETTINGS_H_
#define SLOGAR_HOST_SETTINGS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "brain/chat.h"
#include "core/config.h"
#include "host/page_bridge.h"
#include "host/settings_keys.h"
#include "host/window_webui.h"
#include "win/placement.h"

namespace host {

struct SettingsPage {
  const char* name;   // the dialog's kind and the page's `page` parameter
  const char* title;  // the window title
  int height;         // logical; every settings dialog is 600 wide
};
// brain, dictation, chips, prompts, view.
const std::vector<SettingsPage>& SettingsPages();

inline constexpr char kBadSettings[] = "неверные данные настроек";
inline constexpr char kRemoveRefused[] = "Удалить нельзя: идёт запись, расшифровка или скачивание";
inline constexpr char kDiarReady[] = "Готово — можно включать разметку по говорящим";
inline constexpr char kLocalNeedsModel[] =
    "Скачайте модель для нейронки на этом компьютере или выберите другой вариант";

// The key a call of the brain page means for `slot` (a cloud service id,
// "server" or "pc") when it goes to `base` (for a cloud service an empty
// base is the service's own): `sent` as KeyFromPage reads it against the
// slot's stored key (a service's configured key, then its keys-file key).
KeyUse SlotKey(const core::Config& cfg, const std::string& slot, const std::string& sent,
               const std::string& base);
// A cloud service's address: `given` trimmed, else the service's own (with
// its keys-file account).
std::string CloudBase(const core::Config& cfg, const std::string& service,
                      const std::string& given);

struct SettingsDeps {
  // Opens a dialog (kind, title, page file, logical size); its view, or null.
  std::function<std::shared_ptr<View>(const std::string& kind, const std::string& title,
                                      const std::string& page, win::Size logical)>
      open_dialog;
  // Installs the brain window's calls on models and the local engine
  // (checkBrain, cloudModels, downloadModel, refreshCatalog, installEngine)
  // into a new settings view's table; null: the view has none.
  std::function<void(const std::shared_ptr<View>& view, Handlers& handlers)> fill_brain_calls;
  // The brain page's `local` member (engine, installed models, catalogue);
  // null: null.
  std::function<base::Json()> local_data;
  // The connection test of askBrain (brain::Ask over the program's
  // network); null: every question fails.
  std::function<brain::AskResult(const std::string& kind, const std::string& base,
                                 const std::string& key, const std::string& model,
                                 const std::string& question)>
      ask;
  // The brain test's requests; null: every brain fails.
  brain::ChatFn chat;
  // Starts the local engine when it does not run and gives its address;
  // null: the local brain fails.
  std::function<base::Error(std::string* base)> local_base;
  // Stops the local engine (a brain save of any mode but "local"); may be
  // null.
  std::function<void()> stop_engine;
  // The autostart entry: whether it starts this program; turning it on or
  // off. Null: never on, and turning it on fails.
  std::function<bool()> autostart_on;
  std::function<base::Error(bool on)> set_autostart;
};

class Settings {
 public:
  Settings(WebUI* ui, SettingsDeps deps);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // openSettings: the page's dialog, its handlers installed with its first
  // opening. A page not in SettingsPages() is ignored.
  void Open(const std::string& page);
  // The settings calls of a view (settingsGet, settingsSave, openKeyPage,
  // importKeys, removeModel, downloadDiarModel, askBrain, testBrains).
  void Fill(const std::shared_ptr<View>& view, Handlers& h);

  // The data of `page` for the page; null for an unknown page. The
  // dictation page's microphones are `mics`.
  base::Json Get(const std::string& page, const std::vector<std::string>& mics = {});
  // Saves `payload` for `page`: "" or the error for the page to show.
  std::string Save(const std::string& page, const base::Json& payload);

 private:
  // Deletes the speech package unless a recording or another job runs:
  // "" or why not.
  std::string RemoveModel();
  // Replies with the brains it asks, then asks each in its own task; the
  // results go to `view` as brainTest events, then brainTestDone.
  void TestBrains(const std::weak_ptr<View>& view, const std::string& question, const Reply& reply);
  std::string SaveBrain(const base::Json& p);
  std::string SaveDictation(const base::Json& p);
  void Change(const std::function<void(core::Config&)>& change);

  WebUI& ui_;
  const WebUIDeps& d_;
  SettingsDeps s_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold a weak ref
};

}  // namespace host

#endif  // SLOGAR_HOST_SETTINGS_H_
