#include "host/window_host.h"

#include <cstdlib>
#include <utility>

#include "brain/network.h"
#include "core/config_dir.h"
#include "core/config_layout.h"
#include "host/entry_version.h"
#include "host/page_bridge.h"
#include "host/page_server.h"
#include "host/settings.h"
#include "host/window_dialogs.h"
#include "host/window_external_view.h"
#include "host/window_handlers.h"
#include "host/window_handlers_brain.h"
#include "host/window_update.h"
#include "host/window_web_window.h"
#include "host/window_webui.h"
#include "update/release_key.h"
#include "update/update.h"
#include "win/autostart.h"
#include "win/exe_files.h"
#include "win/filedialog.h"
#include "win/hotkey.h"
#include "win/placement.h"
#include "win/shell.h"
#include "win/system.h"
#include "win/theme.h"

namespace host {
namespace {

// Window placements in the settings' "windows" map; a save that fails goes
// to `failed`.
class ConfigPlaces : public win::PlaceStore {
 public:
  ConfigPlaces(core::ConfigStore* config, std::function<void(const base::Error&)> failed)
      : config_(config), failed_(std::move(failed)) {}
  std::optional<win::Place> Load(const std::string& kind) override {
    const core::Config c = config_->Snapshot();
    auto it = c.windows.find(kind);
    if (it == c.windows.end()) return std::nullopt;
    const core::WinPlace& p = it->second;
    return win::Place{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y),
                      static_cast<int32_t>(p.w), static_cast<int32_t>(p.h), p.max};
  }
  void Save(const std::string& kind, const win::Place& p) override {
    base::Error err = config_->Update([&](core::Config& c) {
      c.windows[kind] = {p.x, p.y, p.w, p.h, p.max};
    });
    if (err) failed_(err);
  }

 private:
  core::ConfigStore* const config_;
  const std::function<void(const base::Error&)> failed_;
};

// GTK sizes windows by their client area (the window manager adds the frame).
win::Size ToolkitFrame(int32_t w, int32_t h, int) { return {w, h}; }

// A file of the page tree; empty when there is none.
std::string_view UiFile(std::string_view path) {
  for (const host::UiFile& f : UiTree())
    if (f.path == path) return f.data;
  return {};
}

std::string LookJson(core::ConfigStore* config) { return base::Dump(LookOf(config->Snapshot())); }

class Host : public WindowHost {
 public:
  explicit Host(WindowHostOptions o) : o_(std::move(o)) {}

  ~Host() override {
    updater_.reset();  // wakes the update loop, cancels its request and waits
    SavePlacement();
    server_.reset();  // joins the server's thread before the views go
  }

  base::Error Start() {
    PostFn post = [loop = o_.loop](std::function<void()> fn) { return loop->Post(std::move(fn)); };
    bridge_ = std::make_unique<Bridge>(post);
    base::Error err;
    core::ConfigStore* config = &o_.app->config();
    server_ =
        PageServer::Start({UiTree(), [config] { return LookJson(config); }, bridge_.get()}, &err);
    if (!server_) return err;
    bridge_->SetBase(server_->base());

    if (o_.control != nullptr) {
      dialogs_ = NewControlDialogs(o_.control, post, &dialog_tasks_);
    } else {
      dialogs_ = win::NewFileDialogs();
    }

    brain::RequestLog* request_log = &brain::DebugLog();
    request_log->SetOn(config->Snapshot().debug_raw);

    WebUIDeps d;
    d.events = o_.events;
    d.app = o_.app;
    d.brain = o_.brain;
    d.history = o_.history;
    d.request_log = request_log;
    d.loop = o_.loop;
    d.clock = o_.clock;
    d.clipboard = o_.clipboard;
    d.dialogs = dialogs_.get();
    d.main_window = [this] { return window_ ? window_->Native() : nullptr; };
    d.shell_open = o_.shell_open ? o_.shell_open : win::ShellOpen;
    d.quit = o_.quit;
    d.apply_on_top = [this](bool on) {
      if (window_) window_->SetKeepAbove(on);
    };
    d.open_settings = [this](const std::string& page) { settings_->Open(page); };
    d.apply_look = [this] { ApplyLook(); };
    d.version = std::string(kVersion) + " · сборка " + std::to_string(kBuild);
    // The dictation hotkey belongs to the program a user runs; a harness
    // (the control channel) drives the pages alone, and parallel runs on
    // one display would take each other's combination.
    if (o_.control == nullptr) {
      hotkeys_ = win::Hotkeys::New({.clock = o_.clock, .on_gone = [this] { ui_->HotkeysGone(); }});
      d.hotkeys = hotkeys_.get();
      d.own_window_active = [this] { return window_ && window_->Active(); };
    }
    ui_ = std::make_unique<WebUI>(std::move(d));
    ui_->InstallCallbacks();
    files_ = win::NewExeFiles();
    UpdaterDeps ud;
    ud.ui = ui_.get();
    ud.http = o_.http;
    ud.clock = o_.clock;
    ud.sleeper = o_.sleeper;
    ud.files = files_.get();
    ud.exe = o_.exe;
    ud.packaged = core::InstalledByPackage(o_.exe);
    ud.site = [config] {
      return update::SiteFor(config->Snapshot().site_base, update::ReleaseKey());
    };
    catalog_ = std::make_unique<localllm::Catalog>(core::DataLayout(o_.app->Dir()).BrainDir());
    ud.refresh_catalog = o_.refresh_catalog;
    if (!ud.refresh_catalog) {
      ud.refresh_catalog = [this, config](int* count) {
        return catalog_->Refresh(*o_.http, localllm::CatalogAddress(config->Snapshot().site_base),
                                 count);
      };
    }
    updater_ = std::make_unique<Updater>(std::move(ud));
    methods_ = std::make_unique<PageMethods>(ui_.get(), updater_.get());
    methods_->FillCommon(bridge_->common());

    std::unique_ptr<ViewBackend> backend;
    if (o_.window) {
      const char* devtools = std::getenv("SLOGAR_DEVTOOLS");
      const core::Config cfg = config->Snapshot();
      const win::Monitors mons = win::CurrentMonitors();
      ConfigPlaces places(config, [this](const base::Error& e) { ui_->SaveFailed(e); });
      const win::Restored restored = win::RestorePlace("main", places, mons);
      was_max_ = restored.restored && restored.max;
      window_ =
          WebWindow::New({.base = server_->base(),
                          .data_dir = core::DataLayout(o_.app->Dir()).WebViewDir(),
                          .place = restored.restored ? std::optional(restored.place) : std::nullopt,
                          .first = win::DefaultMainRect(mons, win::kBaseDpi, ToolkitFrame),
                          .min_client = win::kMainMinClient,
                          .zoom = win::Zoom(static_cast<int>(cfg.zoom)),
                          .icon_svg = UiFile("icon.svg"),
                          .devtools = devtools != nullptr && *devtools != '\0',
                          .on_close = [this] { OnClose(); },
                          .on_place = [this](win::PlaceEvent e) { TrackPlacement(e); }});
      if (window_) {
        window_->SetKeepAbove(cfg.on_top);
        theme_ = win::SystemTheme::Watch([this](bool) { ApplyTheme(); });
        ApplyTheme();
        backend = std::make_unique<WindowView>(window_.get());
      } else {
        // No web view on this system (Windows without the WebView2
        // runtime): the default browser shows the page instead.
        o_.log("окно не открылось: страница откроется в браузере");
      }
    }
    if (!backend) {
      if (o_.control != nullptr) {
        announce_ = AnnounceTo(o_.control);
      } else if (o_.window) {
        std::function<base::Error(const std::string&)> open =
            o_.shell_open ? o_.shell_open : win::ShellOpen;
        announce_ = [print = o_.print, open, log = o_.log](const std::string&,
                                                           const std::string& url) {
          if (print) print(WindowlessLine(url));
          if (base::Error err = open(url)) log("браузер не открылся: " + err.text());
        };
      } else {
        announce_ = [print = o_.print](const std::string&, const std::string& url) {
          print(WindowlessLine(url));
        };
      }
      backend = std::make_unique<ExternalView>("main", announce_);
    }
    main_ = bridge_->NewView("main", std::move(backend));
    StartDialogs();
    ui_->SetMain(main_);
    methods_->FillMain(main_->handlers());
    if (o_.control != nullptr) {
      // The harness learns when the main page has connected and asked for
      // its state, and how wide the page's viewport is in CSS pixels (in a
      // window it cannot see the page itself).
      Handler ready = main_->handlers()["ready"];
      main_->handlers()["ready"] = [ready, control = o_.control, view = main_.get()](
                                       const Params& p, const Reply& reply) {
        ready(p, reply);
        control->Send({{"op", "ready"}, {"view", "main"}});
        view->Eval("rpc('viewport', innerWidth)");
      };
      main_->handlers()["viewport"] = [control = o_.control](const Params& p, const Reply& reply) {
        control->Send({{"op", "viewport"}, {"view", "main"}, {"width", p.Num(0)}});
        reply();
      };
    }
    main_->Navigate("index.html");
    if (window_) window_->Show();
    ui_->RegisterHotkey();

    LoadRecognizer();
    updater_->Start();
    return {};
  }

  // Windowless, the address is given again; a browser that opens it takes
  // the page over from the tab that had it.
  void Show() override {
    if (window_) return window_->Show();
    o_.log("просьба показать главное окно: программа работает без окна");
    announce_("main", main_->url());
  }

  void Notice(const std::string& text) override { ui_->SetStatus(text, core::KindInfo); }

 private:
  // The dark look by the theme setting; any other value than "dark" and
  // "light" follows the desktop.
  void ApplyTheme() {
    const std::string theme = o_.app->config().Snapshot().theme;
    const bool dark = theme == "dark" || (theme != "light" && theme_->Dark());
    window_->SetDark(dark);
    if (secondary_) secondary_->SetDark(dark);
  }

  void ApplyLook() {
    if (!window_) return;
    ApplyTheme();
    const double zoom = win::Zoom(static_cast<int>(o_.app->config().Snapshot().zoom));
    window_->SetZoom(zoom);
    secondary_->SetZoom(zoom);
  }

  // The secondary windows: beside the main window, or announced like its
  // page when there is none.
  void StartDialogs() {
    places_ = std::make_unique<ConfigPlaces>(&o_.app->config(),
                                             [this](const base::Error& e) { ui_->SaveFailed(e); });
    DialogsDeps dd;
    dd.bridge = bridge_.get();
    dd.ui = ui_.get();
    dd.places = places_.get();
    dd.monitors = [] { return win::CurrentMonitors(); };
    dd.frame = ToolkitFrame;
    if (window_) {
      const char* devtools = std::getenv("SLOGAR_DEVTOOLS");
      dd.new_window = [](const WebWindow::Options& o) { return WebWindow::New(o); };
      dd.shared.base = server_->base();
      dd.shared.data_dir = core::DataLayout(o_.app->Dir()).WebViewDir();
      dd.shared.icon_svg = UiFile("icon.svg");
      dd.shared.devtools = devtools != nullptr && *devtools != '\0';
      dd.shared.owner = window_.get();
      dd.main = [this]() -> std::optional<win::MainWindow> {
        const std::optional<win::Place> p = window_->Placement();
        if (!p) return std::nullopt;
        return win::MainWindow{
            {p->x, p->y, p->x + p->w, p->y + p->h}, win::kBaseDpi, window_->Visible() && !p->max};
      };
    } else {
      dd.announce = announce_;
    }
    secondary_ = std::make_unique<Dialogs>(std::move(dd));
    SettingsDeps sd;
    sd.open_dialog = [this](const std::string& kind, const std::string& title,
                            const std::string& page, win::Size size) {
      return secondary_->Open(kind, title, page, size, nullptr);
    };
    http_ = win::NewHttp();
    sd.ask = [this](const std::string& kind, const std::string& base, const std::string& key,
                    const std::string& model, const std::string& question) {
      const brain::Client client{brain::NetworkFn(*http_), o_.clock, &brain::DebugLog()};
      return brain::Ask(client, kind, base, key, model, question);
    };
    sd.chat = brain::ChatOver({brain::NetworkFn(*http_), o_.clock, &brain::DebugLog()});
    sd.autostart_on = [] { return win::AutostartEnabled("Slogar", win::ExePath()); };
    sd.set_autostart = [](bool on) {
      return win::SetAutostart("Slogar", win::ExePath(), "--tray", on);
    };
    if (localllm::Manager* engine = o_.engine) {
      const std::string brain_dir = core::DataLayout(o_.app->Dir()).BrainDir();
      BrainSettingsDeps bd;
      bd.http = http_.get();
      bd.client = {brain::NetworkFn(*http_), o_.clock, &brain::DebugLog()};
      bd.engine_dir = brain_dir;
      bd.catalog = catalog_.get();
      bd.while_stopped = [engine](const std::function<void()>& swap) {
        engine->WhileStopped(swap);
      };
      brain_settings_ = std::make_unique<BrainSettings>(ui_.get(), std::move(bd));
      sd.fill_brain_calls = [this](const std::shared_ptr<View>& view, Handlers& handlers) {
        brain_settings_->Fill(handlers, view);
      };
      sd.local_data = [this] { return brain_settings_->Local(); };
      sd.local_base = [this, engine](std::string* base) {
        return engine->Ensure(o_.app->config().Snapshot().local_model, base);
      };
      sd.stop_engine = [engine] { engine->Stop(); };
    }
    settings_ = std::make_unique<Settings>(ui_.get(), std::move(sd));
  }

  // The placement is saved as it changes, so that a crash keeps it too.
  void TrackPlacement(win::PlaceEvent event) {
    if (win::TrackPlace(event, /*visible=*/true, &was_max_)) SavePlacement();
  }

  // Without a notification-area icon (none on this system yet) closing the
  // window quits, whatever the tray setting says.
  void OnClose() {
    TrackPlacement(win::PlaceEvent::kClose);
    const bool tray = o_.app->config().Snapshot().tray;
    if (win::MainCloseAction(false, tray, /*tray_icon_exists=*/false) == win::CloseAction::kHide) {
      window_->Hide();
    } else {
      o_.quit();
    }
  }

  // The main window's placement is also kept when the program quits.
  void SavePlacement() {
    if (!window_) return;
    ConfigPlaces places(&o_.app->config(), [this](const base::Error& e) { ui_->SaveFailed(e); });
    win::SavePlace("main", window_->Placement(), places);
  }

  // With the speech package installed, the recogniser loads in the
  // background (the core reports the load); without it, the page offers the
  // download.
  void LoadRecognizer() {
    core::App* app = o_.app;
    if (!app->ModelReady()) {
      ui_->SetOfferDownload(true);
      ui_->PushState();
      return;
    }
    app->tasks()->Spawn([app, events = o_.events] {
      std::shared_ptr<core::SpeechRecognizer> rec;
      if (base::Error err = app->EnsureRecognizer(&rec))
        events->Status("Модель не загрузилась: " + err.text(), core::KindError);
    });
  }

  WindowHostOptions o_;
  base::TaskRunner dialog_tasks_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<PageServer> server_;
  std::unique_ptr<win::FileDialogs> dialogs_;
  std::unique_ptr<WebWindow> window_;
  std::unique_ptr<win::SystemTheme> theme_;  // with the window
  bool was_max_ = false;                     // the window's last known maximised state
  std::unique_ptr<WebUI> ui_;
  std::unique_ptr<win::ExeFiles> files_;
  std::unique_ptr<localllm::Catalog> catalog_;  // the local models on offer
  std::unique_ptr<Updater> updater_;            // goes before the host it reports to
  std::unique_ptr<PageMethods> methods_;        // goes before the host it acts through
  std::unique_ptr<ConfigPlaces> places_;
  std::unique_ptr<Dialogs> secondary_;  // the dialogs; go before the host they register with
  std::unique_ptr<win::Http> http_;     // the settings' connection tests
  std::unique_ptr<BrainSettings> brain_settings_;  // the settings' models and engine
  std::unique_ptr<Settings> settings_;             // goes before the dialogs it opens
  // Goes first: its threads post to the host.
  std::unique_ptr<win::Hotkeys> hotkeys_;
  std::shared_ptr<View> main_;
  Announce announce_;  // windowless
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Start(WindowHostOptions options, base::Error* err) {
  auto host = std::make_unique<Host>(std::move(options));
  if (base::Error e = host->Start()) {
    *err = e;
    return nullptr;
  }
  return host;
}

}  // namespace host
