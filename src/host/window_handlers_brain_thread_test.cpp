// The brain settings calls on a settings view of the bridge, over the real
// core on fakes and loopback servers: model listings, the engine's and a
// model's download, the catalogue, and cancelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "brain/chat_fake.h"
#include "brain/model_server_fake.h"
#include "brain/network.h"
#include "core/app_testing.h"
#include "core/brain.h"
#include "host/page_bridge_testing.h"
#include "host/window_handlers.h"
#include "host/window_handlers_brain.h"
#include "host/window_update.h"
#include "host/window_webui.h"
#include "localllm/release_testing.h"
#include "win/clipboard_fake.h"
#include "win/exe_files.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Answers each request at once as cancelled, so that no test opens a real dialog.
class NoDialogs : public win::FileDialogs {
 public:
  void Show(const win::FileDialogRequest&, win::NativeWindow,
            std::function<void(win::FileChoice)> done) override {
    done({win::FileOutcome::kCancelled, ""});
  }
};

// Drives the handlers the way a page does: a call goes in as JSON on the view's socket, its job
// runs on the core's tasks, and the reply is read back from the scripts sent to the socket. The UI
// loop is turned by hand, so posted work runs only while a test drains it.
class BrainSettingsTest : public ::testing::Test {
 protected:
  BrainSettingsTest()
      : rig_([this](core::BrainDeps& bd) { bd.chat = chat_.Fn(); }), bridge_(loop_.post()) {
    // Done before the client is made, so that a proxy set in the environment does not come between
    // it and the loopback servers.
    win::ClearProxyEnv();
    http_ = win::NewHttp();
    // The same folder as the deps' engine_dir below, so the catalogue and the installs agree on
    // where things are.
    catalog_ = std::make_unique<localllm::Catalog>(EngineDir());
    WebUIDeps d;
    d.events = &rig_.events;
    d.app = rig_.app.get();
    d.brain = rig_.real_brain.get();
    d.loop = &loop_;
    d.clock = &rig_.clock;
    d.clipboard = &clipboard_;
    d.dialogs = &dialogs_;
    d.shell_open = [](const std::string&) { return base::Error(); };
    ui_ = std::make_unique<WebUI>(std::move(d));
    ui_->InstallCallbacks();
    files_ = win::NewExeFiles();
    UpdaterDeps ud;  // never started: the page methods' update calls only
    ud.ui = ui_.get();
    ud.http = http_.get();
    ud.clock = &rig_.clock;
    ud.sleeper = &rig_.clock;
    ud.files = files_.get();
    updater_ = std::make_unique<Updater>(std::move(ud));
    methods_ = std::make_unique<PageMethods>(ui_.get(), updater_.get());
    methods_->FillCommon(bridge_.common());
    bridge_.SetBase("http://127.0.0.1:9/");
    view_ = bridge_.NewView("settings", std::make_unique<RecordingBackend>(&urls_));
    BrainSettingsDeps deps;
    deps.http = http_.get();
    deps.client.http = brain::NetworkFn(*http_);
    deps.engine_dir = EngineDir();
    deps.catalog = catalog_.get();
    deps.engine_source = &source_;
    // Takes the engine manager's place: it counts the call and runs the swap straight away, so a
    // test can tell that an install went through it.
    deps.while_stopped = [this](const std::function<void()>& swap) {
      ++stops_;
      swap();
    };
    settings_ = std::make_unique<BrainSettings>(ui_.get(), std::move(deps));
    settings_->Fill(view_->handlers(), view_);
    view_->Navigate("settings.html?page=brain");
    // The ticket is the rest of the URL after "&k=", hence the 3. The page address already has a
    // query, so the key is joined with "&". Opened() gets it back as a connecting page would
    // present it.
    const std::string ticket = view_->url().substr(view_->url().find("&k=") + 3);
    page_ = std::make_shared<FakeSocket>();
    view_->Opened(page_, ticket);
    loop_.Drain();
  }
  ~BrainSettingsTest() override {
    // Jobs hold plain pointers to the HTTP client, the catalogue and the engine source, so they
    // must be over before anything is torn down. Then the objects that act through the WebUI go
    // before it does.
    rig_.Idle();
    settings_.reset();
    methods_.reset();
    ui_.reset();
  }

  std::string EngineDir() const { return core::DataLayout(rig_.dir.path()).BrainDir(); }

  // Sends a call; its id.
  int64_t Send(const std::string& method, const base::Json& params) {
    // Ids count up from 1 and are not reused within a test, so a reply belongs to exactly one
    // call.
    view_->Received(page_.get(),
                    base::Dump(base::Json{{"id", ++id_}, {"method", method}, {"params", params}}));
    loop_.Drain();
    return id_;
  }
  // The result of call `id` once it has come (a hang guard of a minute).
  base::Json Result(int64_t id) {
    // The comma closes the id: without it, call 1 would also match the reply to call 12.
    const std::string prefix = "window.__rpcDone(" + std::to_string(id) + ",";
    std::optional<base::Json> out;
    EXPECT_TRUE(loop_.DrainUntil([&] {
      for (const std::string& s : page_->sent()) {
        if (s.rfind(prefix, 0) != 0) continue;
        std::string_view rest = std::string_view(s).substr(prefix.size());
        EXPECT_TRUE(rest.ends_with(",null)")) << s;
        // Cuts the 6 characters of ",null)", the empty error argument: from "ok",null) it leaves
        // "ok", which parses as the result.
        out = base::Parse(rest.substr(0, rest.size() - 6));
        return true;
      }
      return false;
    }));
    // A reply that never came also reads as null, as an empty one does; the expectation above has
    // then already failed the test.
    return out.value_or(nullptr);
  }
  base::Json Call(const std::string& method, const base::Json& params) {
    // Braced params become a JSON array, which the handlers read by position with p.Str(0),
    // p.Str(1) and so on.
    return Result(Send(method, params));
  }
  int Refreshes() {
    // Matches the start of the script only, whatever data the event carries. Tests compare the
    // total since the page connected.
    int n = 0;
    for (const std::string& s : page_->sent())
      n += s.rfind(R"(window.__ev("settingsRefresh")", 0) == 0;
    return n;
  }
  // A release of the engine for this system, pinned in `source_`.
  void PublishEngine() {
    const std::string archive = rig_.dir.path() + "/engine-archive";
    localllm::WriteNativeEngine(archive, "b1");
    release_.Add(localllm::NativeBuild("b1"), archive);
    // The deps have pointed at `source_` since the constructor, so filling it now is enough for
    // the next install to see it.
    source_ = release_.Source();
  }

  // The order matters: the rig's setup uses `chat_` and the bridge takes the loop's post function,
  // so each is declared before its user.
  brain::FakeChat chat_;
  core::testing::Rig rig_;
  ManualLoop loop_;
  win::FakeClipboard clipboard_;
  NoDialogs dialogs_;
  Bridge bridge_;
  std::unique_ptr<win::Http> http_;
  std::unique_ptr<localllm::Catalog> catalog_;
  localllm::FakeRelease release_{"b1"};
  localllm::EngineSource source_;
  int stops_ = 0;
  std::unique_ptr<WebUI> ui_;
  std::unique_ptr<win::ExeFiles> files_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<PageMethods> methods_;
  std::unique_ptr<BrainSettings> settings_;
  std::vector<std::string> urls_;
  std::shared_ptr<View> view_;
  std::shared_ptr<FakeSocket> page_;
  int64_t id_ = 0;
};

TEST_F(BrainSettingsTest, ChecksAServerAndListsACloudService) {
  auto server = brain::FakeModelServer::Start();
  server->Push({.body = R"({"data": [{"id": "a"}, {"id": "b"}]})"});
  // No model is named, so the first listed one is proposed; the next call names "chosen" and gets
  // no proposal.
  base::Json got = Call("checkBrain", {server->Base(), "", ""});
  EXPECT_EQ(got["models"], base::Json({"a", "b"}));
  EXPECT_EQ(got["model"], "a");
  EXPECT_TRUE(got.contains("ms"));
  EXPECT_FALSE(got.contains("err"));
  server->Push({.body = R"({"data": [{"id": "a"}]})"});
  EXPECT_FALSE(Call("checkBrain", {server->Base(), "", "chosen"}).contains("model"));
  // The status reaches the page as a short readable text, not as a number.
  server->Push({.status = 401, .body = "{}"});
  EXPECT_EQ(Call("checkBrain", {server->Base(), "k", ""})["err"], "нужен ключ доступа");

  server->Push({.body = R"({"data": [{"id": "qwen-x", "context_window": 8192}]})"});
  got = Call("cloudModels", {"groq", server->Base(), "k", ""});
  EXPECT_FALSE(got.contains("err"));
  ASSERT_EQ(got["models"].size(), 7u);  // six picks and the listed model
  // The listed model comes after the six picks, at index 6.
  EXPECT_EQ(got["models"][6]["id"], "qwen-x");
  EXPECT_EQ(rig_.app->config().Snapshot().cloud_lists.at("groq").size(), 7u);
  // Loaded afresh from the folder, which shows that the list reached the disk and not just the
  // running settings.
  EXPECT_EQ(core::LoadConfig(rig_.dir.path()).cloud_lists.at("groq").size(), 7u);  // saved

  // A failed listing answers with the six picks, while the seven remembered above stay stored.
  server->Push({.status = 500, .body = "{}"});
  got = Call("cloudModels", {"groq", server->Base(), "k", ""});
  EXPECT_EQ(got["err"], "ответил 500");
  EXPECT_EQ(got["models"].size(), 6u);  // the picks alone
  EXPECT_EQ(rig_.app->config().Snapshot().cloud_lists.at("groq").size(), 7u);
  server->Stop();
}

TEST_F(BrainSettingsTest, InstallsTheEngineOnlyForKnownBuilds) {
  PublishEngine();
  // The word is refused before anything happens: the setting keeps its value and the release
  // server sees no request.
  EXPECT_EQ(Call("installEngine", {"rocm"}), "Не установился: неизвестная сборка движка: rocm");
  EXPECT_EQ(rig_.app->config().Snapshot().backend, core::Backend::kCpu);
  EXPECT_TRUE(release_.Asked().empty());
  EXPECT_FALSE(settings_->Local()["engineInstalled"].get<bool>());

  EXPECT_EQ(Call("installEngine", {"cpu"}), "Движок установлен");
  EXPECT_TRUE(settings_->Local()["engineInstalled"].get<bool>());
  EXPECT_EQ(stops_, 1);  // the engine manager stopped its server for the swap
  // The release has no such build. The choice is stored all the same, and the engine installed
  // before is still there.
  EXPECT_EQ(Call("installEngine", {"vulkan"}), "Не установился: в выпуске b1 нет сборки под " +
                                                   std::string(localllm::NativeRules().system) +
                                                   " (vulkan); попробуйте «процессор»");
  EXPECT_EQ(rig_.app->config().Snapshot().backend, core::Backend::kVulkan);  // stored first
  EXPECT_TRUE(settings_->Local()["engineInstalled"].get<bool>());
}

TEST_F(BrainSettingsTest, DownloadsTheEngineThenTheModelAndChoosesIt) {
  PublishEngine();
  win::TestFiles files;
  files.Put("/m/Tiny-Q4.gguf", "GGUF");
  auto server =
      win::TestServer::Start([&](const win::TestRequest& r) { return files.Answer(r); }, false);
  const std::string url = server->Url("/m/Tiny-Q4.gguf");
  // The file's name gives both the model's name and, without its extension, the id that becomes
  // the chosen model.
  EXPECT_EQ(Call("downloadModel", {url}), "Tiny-Q4.gguf скачана");
  EXPECT_EQ(rig_.app->config().Snapshot().local_model, "Tiny-Q4");
  // The refresh is a separate task on the UI loop, so it is waited for and not assumed to come
  // with the reply.
  ASSERT_TRUE(loop_.DrainUntil([&] { return Refreshes() == 1; }));
  base::Json local = settings_->Local();
  EXPECT_TRUE(local["engineInstalled"].get<bool>());
  EXPECT_EQ(local["model"], "Tiny-Q4");
  EXPECT_EQ(local["installed"],
            base::Json::parse(R"([{"id": "Tiny-Q4", "name": "Tiny-Q4.gguf"}])"));
  // No list was fetched from a site, so these are the embedded entries. The first is not on disk,
  // hence `has` is false.
  EXPECT_EQ(local["catalog"].size(), 13u);
  EXPECT_EQ(local["catalog"][0], base::Json({{"id", "gigachat3.1-10b"},
                                             {"name", "GigaChat 3.1 10B-A1.8B"},
                                             {"sizeGB", 6.5},
                                             {"ramGB", 12.0},
                                             {"about", localllm::EmbeddedCatalog()[0].about},
                                             {"has", false}}));
  EXPECT_EQ(local["backend"], "cpu");
  bool logged = false;
  for (const LogEntry& e : ui_->log().List()) logged |= e.title == "Модель скачана";
  EXPECT_TRUE(logged);

  // A second model keeps the chosen one.
  files.Put("/m/Other.gguf", "GGUF2");
  EXPECT_EQ(Call("downloadModel", {server->Url("/m/Other.gguf")}), "Other.gguf скачана");
  EXPECT_EQ(rig_.app->config().Snapshot().local_model, "Tiny-Q4");
  // Refused for its scheme; the handler puts its own words before the reason. That the call got
  // this far shows the slot was free again.
  EXPECT_EQ(Call("downloadModel", {"http://example.org/x.gguf"}),
            "Не скачалась: адрес модели должен начинаться с https://");
  server->Stop();
}

TEST_F(BrainSettingsTest, CancelDownloadStopsAModelDownload) {
  PublishEngine();
  // An empty word installs the configured build. With the engine in place, the download below goes
  // straight to the model.
  ASSERT_EQ(Call("installEngine", {""}), "Движок установлен");
  std::atomic<int> asked{0};
  // Promises 1000000 bytes, sends 4 and stalls, so the download cannot finish by itself and stays
  // open until cancelled. The counter is atomic because the server answers outside the test's
  // thread.
  auto server = win::TestServer::Start(
      [&](const win::TestRequest&) {
        asked.fetch_add(1);
        win::TestReply r;
        r.headers.emplace_back("Content-Length", "1000000");
        r.length = win::TestReply::Length::kClose;
        r.body = "GGUF";
        r.cut_after = 4;
        r.stall = true;
        return r;
      },
      false);
  const int64_t id = Send("downloadModel", {server->Url("/m/Slow.gguf")});
  // Waits for the request, so that the cancel lands in the middle of a transfer and not before it.
  ASSERT_TRUE(loop_.DrainUntil([&] { return asked.load() > 0; }));
  // The slot is held, so the second call is refused without a job and without touching the first
  // one's cancel flag.
  EXPECT_EQ(Call("downloadModel", {server->Url("/m/Second.gguf")}),
            "подождите: идёт другое скачивание");
  EXPECT_EQ(Call("cancelDownload", base::Json::array()), nullptr);
  // The cancelled call still gets its own answer. Nothing is left under the model's final name,
  // and it is not listed as installed.
  EXPECT_EQ(Result(id), "Не скачалась: отменено");
  EXPECT_FALSE(fs::exists(fs::path(EngineDir()) / "models" / "Slow.gguf"));
  EXPECT_TRUE(settings_->Local()["installed"].empty());
  server->Stop();
}

TEST_F(BrainSettingsTest, RefreshesTheCatalogueFromTheSite) {
  // No site is set yet, so the call fails and sends no refresh.
  EXPECT_EQ(Call("refreshCatalog", base::Json::array()),
            "Сайт не ответил (адрес сайта программы не задан) — список прежний");
  win::TestFiles files;
  files.Put("/slogar/models.json",
            R"({"models": [{"id": "site", "name": "С сайта", "file": "Site.gguf",
                "url": "https://h/Site.gguf"}]})");
  auto server =
      win::TestServer::Start([&](const win::TestRequest& r) { return files.Answer(r); }, false);
  // The address is read from the settings at each call, so the next one already asks this server.
  rig_.Configure([&](core::Config& c) { c.site_base = server->Url(""); });
  EXPECT_EQ(Call("refreshCatalog", base::Json::array()), "Список с сайта: 1 моделей");
  // Exactly one: the failed call above added none.
  ASSERT_TRUE(loop_.DrainUntil([&] { return Refreshes() == 1; }));
  // The fetched list replaces the embedded one and is not merged with it, so one entry remains.
  EXPECT_EQ(settings_->Local()["catalog"].size(), 1u);
  EXPECT_EQ(settings_->Local()["catalog"][0]["name"], "С сайта");
  server->Stop();
}

}  // namespace
}  // namespace host
