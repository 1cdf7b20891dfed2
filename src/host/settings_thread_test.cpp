// The settings dialogs' host over the real settings store and core on fakes:
// the data each page gets, what saving does, and that stored keys reach a
// page only masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "brain/chat_fake.h"
#include "brain/cloud.h"
#include "core/app_testing.h"
#include "core/busy.h"
#include "core/target_fake.h"
#include "host/page_bridge_testing.h"
#include "host/settings.h"
#include "host/settings_keys.h"
#include "win/clipboard_fake.h"
#include "win/files.h"

namespace host {
namespace {

// Each key ends in its own four characters, so the masks "***1234", "***5678", "***4321" and
// "***0042" show which stored key a page was given, and a mix-up of slots fails a test.
constexpr char kCloudKey[] = "sk-cloud-secret-1234";
constexpr char kServerKey[] = "srv-secret-key-5678";
constexpr char kGroqKey[] = "gsk_groq-secret-4321";
constexpr char kHfToken[] = "hf_token-secret-0042";

// Answers inside Show itself, before it returns, so code that asks for a file gets a cancelled
// choice and no window appears.
class NoFileDialogs : public win::FileDialogs {
 public:
  void Show(const win::FileDialogRequest&, win::NativeWindow,
            std::function<void(win::FileChoice)> done) override {
    done({win::FileOutcome::kCancelled, ""});
  }
};

// Puts a Settings on a real WebUI over the core rig, with the outside world replaced by lambdas
// that record or fail on demand. Tests reach it by Get and Save directly, or by Call for methods
// that reply through a handler. The dependencies not set here (open_dialog, fill_brain_calls,
// local_data, local_base) stay null.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : rig_([this](core::BrainDeps& bd) { bd.chat = chat_.Fn(); }) {
    WebUIDeps d;
    // These are plain pointers into the fixture's members, so the WebUI must be gone before the
    // members are; the destructor sees to that.
    d.events = &rig_.events;
    d.app = rig_.app.get();
    d.brain = rig_.real_brain.get();
    d.loop = &loop_;
    d.clock = &rig_.clock;
    d.clipboard = &clipboard_;
    d.dialogs = &file_dialogs_;
    d.shell_open = [this](const std::string& path) {
      opened_.push_back(path);
      return base::Error();
    };
    d.caption_on = [] { return true; };
    d.caption_apply = [this] { ++caption_applied_; };
    ui_ = std::make_unique<WebUI>(std::move(d));
    SettingsDeps s;
    s.stop_engine = [this] { ++engine_stops_; };
    // Fails for the server's key and otherwise puts the key it was given into the answer, so a
    // test can read from the result which credentials were used. The blanks around the answer show
    // whether it gets trimmed.
    s.chat = [](const brain::ChatArgs& a) {
      brain::ChatResult r;
      if (a.key == kServerKey) {
        r.err = base::Error::New("сервер не отвечает");
      } else {
        r.answer = "  работает " + a.key + "\n";
      }
      return r;
    };
    s.ask = [this](const std::string& kind, const std::string& base, const std::string& key,
                   const std::string&, const std::string&) {
      // Records the kind, address and key under the same lock the test takes to read them; the
      // model and the question are not recorded.
      std::lock_guard lock(asked_mu_);
      asked_ = kind + " " + base + " key=" + key;
      return brain::AskResult{"работает", std::chrono::milliseconds(1200), {}};
    };
    s.autostart_on = [this] { return autostart_; };
    s.set_autostart = [this](bool on) {
      // A failed change leaves autostart_ as it was, as a real entry would stay, so a test can see
      // that nothing was switched.
      if (autostart_fails_) return base::Error::New("нет доступа");
      autostart_ = on;
      return base::Error();
    };
    settings_ = std::make_unique<Settings>(ui_.get(), std::move(s));
    // groq has two different keys, the configured one and the keys file's, so tests can tell which
    // was taken. claude has only a keys-file key of 5 characters, whose mask is the bare "***".
    rig_.Configure([](core::Config& c) {
      c.cloud_service = "groq";
      c.cloud_key = kCloudKey;
      c.server_base = "http://10.0.0.5:8080/v1";
      c.server_key = kServerKey;
      c.hf_token = kHfToken;
      c.cloud_keys = std::string(R"({"groq":")") + kGroqKey + R"(","claude":"short"})";
    });
  }
  ~SettingsTest() override {
    // Settings refers to the WebUI, and the WebUI points into the rig and the loop, so they are
    // destroyed in that order.
    settings_.reset();
    ui_.reset();
    rig_.Idle();
  }

  core::Config Cfg() { return rig_.app->config().Snapshot(); }
  // Calls a settings method and waits for its reply: the result as JSON
  // text, or the error.
  std::string Call(const std::string& method, base::Json params = base::Json::array()) {
    // A fresh table for each call, filled for a null view, so Call suits only methods that can do
    // without one.
    Handlers h;
    settings_->Fill(nullptr, h);
    // Shared with the reply closure, so the promise stays valid however long that closure is kept.
    auto done = std::make_shared<std::promise<std::string>>();
    h[method](Params(std::move(params)), Reply([done](const base::Json& r, std::string_view err) {
                // Results come back as JSON text: a string keeps its quotes and an empty result
                // reads "null". Expected strings must therefore go through base::Dump as well.
                done->set_value(err.empty() ? base::Dump(r) : "error: " + std::string(err));
              }));
    std::future<std::string> f = done->get_future();
    // The loop runs on this thread, so blocking on the future would stop the tasks that produce
    // the reply. The zero wait only polls between tasks.
    EXPECT_TRUE(loop_.DrainUntil(
        [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }
  std::string Save(const std::string& page, const std::string& payload) {
    // The payload must be valid JSON, since the parse result is used unchecked.
    return settings_->Save(page, *base::Parse(payload));
  }

  // Declared before rig_ because the constructor's initializer for rig_ captures this and uses
  // chat_; members are built in declaration order.
  brain::FakeChat chat_;
  core::testing::Rig rig_;
  ManualLoop loop_;
  win::FakeClipboard clipboard_;
  NoFileDialogs file_dialogs_;
  std::unique_ptr<WebUI> ui_;
  std::unique_ptr<Settings> settings_;
  std::vector<std::string> opened_;
  int engine_stops_ = 0;
  int caption_applied_ = 0;
  std::mutex asked_mu_;
  std::string asked_;  // what the last question went with; guarded by asked_mu_
  bool autostart_ = false;
  bool autostart_fails_ = false;
};

TEST_F(SettingsTest, StoredKeysReachThePagesOnlyMasked) {
  const base::Json brain = settings_->Get("brain");
  // The configured key is masked here, while the services list below shows the keys file's
  // "***4321" for the same service.
  EXPECT_EQ(brain["cloud"]["key"], "***1234");
  EXPECT_EQ(brain["cloud"]["hasKey"], true);
  EXPECT_EQ(brain["server"]["key"], "***5678");
  EXPECT_EQ(brain["pc"]["key"], "");
  EXPECT_EQ(brain["pc"]["hasKey"], false);
  // Counts the entries of the keys file, groq and claude, not the configured key.
  EXPECT_EQ(brain["keysCount"], 2);
  EXPECT_EQ(brain["brainMode"], "off");
  for (const base::Json& svc : brain["cloud"]["services"]) {
    SCOPED_TRACE(svc["id"].get<std::string>());
    const std::string id = svc["id"];
    EXPECT_EQ(svc["hasKey"], id == "groq" || id == "claude");
    EXPECT_EQ(svc["key"], id == "groq" ? "***4321" : id == "claude" ? "***" : "");
  }
  const base::Json dictation = settings_->Get("dictation", {"USB"});
  EXPECT_EQ(dictation["hfToken"], "***0042");
  EXPECT_EQ(dictation["micDevices"], base::Json::array({"USB"}));
  EXPECT_EQ(dictation["hotkeyHold"], false);
  for (const char* page : {"brain", "dictation", "chips", "prompts", "view"}) {
    // Searching the whole dumped page finds a key in any member, however deeply nested, including
    // members added later.
    const std::string text = base::Dump(settings_->Get(page));
    // "short" is looked for with its closing quote, so the search hits a string value that ends in
    // the key rather than the word in running text.
    for (const char* key : {kCloudKey, kServerKey, kGroqKey, kHfToken, "short\""})
      EXPECT_EQ(text.find(key), std::string::npos) << page << " shows " << key;
  }
  EXPECT_EQ(settings_->Get("other"), nullptr);
}

TEST_F(SettingsTest, PagesGetTheirSettings) {
  rig_.Configure([](core::Config& c) {
    // 0 is how the default zoom is stored; the page gets it as 100.
    c.zoom = 0;
    c.theme = "dark";
    c.prompt_chat = "Свой чат";
  });
  // Compares the whole object, so a member added to the view page has to be added here too.
  EXPECT_EQ(settings_->Get("view"),
            base::Json({{"theme", "dark"}, {"highContrast", false}, {"zoom", 100}}));
  const base::Json prompts = settings_->Get("prompts");
  // The page gets the prompt in force: the user's own text for chat, and the built-in one for
  // dictation, which is not set. The built-in chat prompt still comes along as `defaultChat`.
  EXPECT_EQ(prompts["chat"], "Свой чат");
  EXPECT_EQ(prompts["dictation"], core::kBuiltinDictationPrompt);
  EXPECT_EQ(prompts["defaultChat"], core::kBuiltinChatPrompt);
  EXPECT_EQ(settings_->Get("chips")["defaults"].size(), core::BuiltinChips().size());
}

TEST_F(SettingsTest, SavingAPageStoresWhatItMeans) {
  // One more than the ten chips a save keeps.
  const std::vector<core::Chip> eleven(11, {"Т", "к"});
  base::Json eleven_json = base::Json::array();
  for (const core::Chip& c : eleven)
    eleven_json.push_back({{"title", c.title}, {"command", c.command}});
  // Each row saves a payload over the fixture's configuration and checks the stored result, so a
  // row may rely on the defaults for what it does not send, but not on an earlier row.
  const struct {
    const char* name;
    const char* page;
    std::string payload;
    std::function<void(const core::Config&)> check;
  } cases[] = {
      {"zoom 100 is the default", "view", R"({"zoom":100})",
       [](const core::Config& c) { EXPECT_EQ(c.zoom, 0); }},
      {"zoom 40 is out of range", "view", R"({"zoom":40})",
       [](const core::Config& c) { EXPECT_EQ(c.zoom, 0); }},
      {"zoom 125", "view", R"({"zoom":125,"theme":"light","highContrast":true})",
       [](const core::Config& c) {
         EXPECT_EQ(c.zoom, 125);
         EXPECT_EQ(c.theme, "light");
         EXPECT_TRUE(c.high_contrast);
       }},
      {"zoom 301 is out of range", "view", R"({"zoom":301})",
       [](const core::Config& c) { EXPECT_EQ(c.zoom, 0); }},
      {"an unknown theme follows the system", "view", R"({"theme":"blue"})",
       [](const core::Config& c) { EXPECT_EQ(c.theme, ""); }},
      {"no chips are the built-in ones", "chips", R"({"chips":[]})",
       [](const core::Config& c) { EXPECT_EQ(c.chips, core::BuiltinChips()); }},
      {"eleven chips keep ten", "chips", base::Dump(base::Json{{"chips", eleven_json}}),
       [eleven](const core::Config& c) {
         // The first ten in the payload's order stay; the eleventh is dropped without an error.
         EXPECT_EQ(c.chips, std::vector<core::Chip>(eleven.begin(), eleven.begin() + 10));
       }},
      {"chips trimmed, blank rows dropped", "chips",
       R"({"chips":[{"title":" А ","command":" б "},{"title":" ","command":"x"},{"title":"y","command":""},7]})",
       [](const core::Config& c) {
         // Of the four rows only the first stays: the second has a title that trims to nothing,
         // the third has no command, and the 7 is not an object.
         EXPECT_EQ(c.chips, std::vector<core::Chip>({{"А", "б"}}));
       }},
      {"default prompts stay empty", "prompts",
       base::Dump(base::Json{{"dictation", std::string(" ") + core::kBuiltinDictationPrompt},
                             {"selection", std::string(core::kBuiltinSelectionPrompt)},
                             {"chat", "Свой "},
                             {"system", " Система "}}),
       [](const core::Config& c) {
         // The comparison with the built-in text comes after trimming, so the leading space does
         // not make a custom prompt. Storing "" for a default lets the page go on showing the
         // built-in text.
         EXPECT_EQ(c.prompt_dictation, "");
         EXPECT_EQ(c.prompt_selection, "");
         EXPECT_EQ(c.prompt_chat, "Свой");
         EXPECT_EQ(c.prompt_system, "Система");
       }},
      {"system sound", "dictation", R"({"captureSource":"system"})",
       [](const core::Config& c) { EXPECT_EQ(c.capture_source, core::CaptureSource::kSystem); }},
      {"an unknown source is the microphone", "dictation", R"({"captureSource":"radio"})",
       [](const core::Config& c) { EXPECT_EQ(c.capture_source, core::CaptureSource::kMic); }},
      {"a hotkey without modifiers is ignored", "dictation",
       R"({"hotkeyMods":0,"hotkeyVk":65,"hotkeyHold":true})",
       [](const core::Config& c) {
         // Only the key combination is dropped: 65 came without modifiers, so the code stays 32,
         // while the hold flag from the same payload is stored.
         EXPECT_EQ(c.hotkey_vk, 32);
         EXPECT_TRUE(c.hotkey_hold);
       }},
      {"a whole hotkey", "dictation", R"({"hotkeyMods":5,"hotkeyVk":65})",
       [](const core::Config& c) {
         EXPECT_EQ(c.hotkey_mods, 5);
         EXPECT_EQ(c.hotkey_vk, 65);
       }},
      {"threads clamped", "dictation", R"({"asrThreads":99})",
       [](const core::Config& c) { EXPECT_EQ(c.asr_threads, 32); }},
      {"caption clamped", "dictation",
       R"({"caption":{"opacity":5,"height":900,"font":20,"color":"#ABCDEF","idle":"Жду","bottom":true}})",
       [](const core::Config& c) {
         // Opacity 5 rises to 10 and height 900 falls to 600; font 20 is in range and stays. The
         // colour is stored in lower case.
         EXPECT_EQ(c.caption_opacity, 10);
         EXPECT_EQ(c.caption_height, 600);
         EXPECT_EQ(c.caption_font, 20);
         EXPECT_EQ(c.caption_color, "#abcdef");
         EXPECT_EQ(c.caption_idle, "Жду");
         EXPECT_TRUE(c.caption_bottom);
       }},
      {"a caption without opacity is left", "dictation", R"({"caption":{"height":300}})",
       [](const core::Config& c) { EXPECT_EQ(c.caption_height, 120); }},
      {"a mistyped member changes nothing", "dictation",
       R"({"liveInsert":"no","asrThreads":"8","micDevice":3})",
       [](const core::Config& c) {
         // A string for a flag, a string for a number and a number for a string each leave the
         // stored value alone, and the save still reports no error.
         EXPECT_TRUE(c.live_insert);
         EXPECT_EQ(c.asr_threads, 2);
         EXPECT_EQ(c.mic_device, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each row and put back after it, so every row starts from the same
    // configuration.
    const core::Config before = Cfg();
    EXPECT_EQ(Save(c.page, c.payload), "");
    c.check(Cfg());
    rig_.Configure([&](core::Config& cfg) { cfg = before; });
  }
  // A payload that is not an object is the one case here that gives an error; bad members inside
  // an object do not.
  EXPECT_EQ(Save("view", "[]"), kBadSettings);
  EXPECT_EQ(Save("brain", R"("brain")"), kBadSettings);
}

TEST_F(SettingsTest, ABrainSaveTakesMasksForTheKeysTheyStandFor) {
  // Part of two saves below. The mask is that of the configured key, and the empty base stands for
  // groq's own address.
  const std::string base_cloud =
      R"("cloud":{"service":"groq","base":"","key":"***1234","model":"m"})";
  // Everything as the page was given it: the stored keys stay.
  EXPECT_EQ(
      Save("brain",
           R"({"brainMode":"server",)" + base_cloud +
               R"(,"server":{"base":"http://10.0.0.5:8080/v1","key":"***5678","model":"x"}})"),
      "");
  core::Config c = Cfg();
  EXPECT_EQ(c.cloud_key, kCloudKey);
  EXPECT_EQ(c.server_key, kServerKey);
  EXPECT_EQ(c.server_model, "x");
  EXPECT_EQ(c.brain_mode, core::BrainMode::kServer);
  EXPECT_EQ(c.cloud_base, "https://api.groq.com/openai/v1") << "the service's address";
  // Server mode does not need the local engine, so the save stops it.
  EXPECT_EQ(engine_stops_, 1);

  // The server's mask sent to another server is refused; nothing changes.
  const core::Config before = Cfg();
  // The cloud half of this payload is valid and would switch the mode, yet one refused key holds
  // back the whole save. Storing the halves one by one would break the comparison of the full
  // record below.
  EXPECT_EQ(Save("brain", R"({"brainMode":"cloud",)" + base_cloud +
                              R"(,"server":{"base":"https://evil.test/v1","key":"***5678"}})"),
            kKeyAddressChanged);
  EXPECT_EQ(Cfg(), before);

  // The keys file's key by its mask, for a service that is not the
  // configured one (but not to the configured service's address); an empty
  // server key clears it.
  EXPECT_EQ(Save("brain", R"({"cloud":{"service":"claude","key":"***"}})"), kKeyAddressChanged);
  EXPECT_EQ(
      Save(
          "brain",
          R"({"brainMode":"cloud","cloud":{"service":"claude","base":"","key":"***"},"server":{"key":""}})"),
      "");
  c = Cfg();
  EXPECT_EQ(c.cloud_service, "claude");
  // The mask was resolved to the keys file's key, and that key is now stored as the configured
  // one.
  EXPECT_EQ(c.cloud_key, "short");
  EXPECT_EQ(c.server_key, "");
  // A mask is never a key of its own.
  EXPECT_EQ(Save("brain", R"({"cloud":{"service":"gemini","key":"***zzzz"}})"), kKeyAddressChanged);
}

TEST_F(SettingsTest, ALocalBrainWithoutAModelIsRefusedAndKeepsAll) {
  const core::Config before = Cfg();
  // The payload also clears the cloud key. The refusal must come before anything is stored, or
  // that key would be lost.
  EXPECT_EQ(Save("brain", R"({"brainMode":"local","cloud":{"key":""}})"), kLocalNeedsModel);
  EXPECT_EQ(Cfg(), before);
  EXPECT_EQ(engine_stops_, 0);
  EXPECT_EQ(Save("brain", R"({"brainMode":"local","local":{"model":"qwen","backend":"vulkan"}})"),
            "");
  EXPECT_EQ(Cfg().local_model, "qwen");
  EXPECT_EQ(Cfg().backend, core::Backend::kVulkan);
  // Still zero after a successful save, because local mode is the one that keeps the engine
  // running.
  EXPECT_EQ(engine_stops_, 0);
}

TEST_F(SettingsTest, TheHfTokenIsKeptByItsMaskAndReplacedByText) {
  // The token has no address, so the mask's text alone decides. Any other mask is refused with the
  // same message as a changed address, and the stored token stays.
  EXPECT_EQ(Save("dictation", R"({"hfToken":"***0042"})"), "");
  EXPECT_EQ(Cfg().hf_token, kHfToken);
  EXPECT_EQ(Save("dictation", R"({"hfToken":"***9999"})"), kKeyAddressChanged);
  EXPECT_EQ(Cfg().hf_token, kHfToken);
  EXPECT_EQ(Save("dictation", R"({"hfToken":" hf_new "})"), "");
  EXPECT_EQ(Cfg().hf_token, "hf_new");
}

TEST_F(SettingsTest, AutostartFollowsTheBoxAndItsFailureIsAWarning) {
  EXPECT_EQ(Save("dictation", R"({"autostart":true})"), "");
  EXPECT_TRUE(autostart_);
  autostart_fails_ = true;
  // The page sees a successful save, because the rest of the settings was stored; the failure goes
  // to the main window's status instead.
  EXPECT_EQ(Save("dictation", R"({"autostart":false})"), "");
  EXPECT_TRUE(autostart_);
  const base::Json state = ui_->FullState();
  EXPECT_EQ(state["status"]["text"], "Автозапуск: нет доступа") << state["status"];
}

TEST_F(SettingsTest, TheSpeechPackageIsNotRemovedUnderARecordingOrAJob) {
  const std::string dir = rig_.app->ModelDir();
  ASSERT_TRUE(win::MakeDirs(dir).ok());
  // One file in the package's directory is enough to show whether the directory was deleted.
  ASSERT_TRUE(win::WriteFileAtomic(dir + "/model.onnx", "x", 0644).ok());
  const std::string refused = base::Dump(base::Json(kRemoveRefused));

  auto field = std::make_shared<core::FakeTarget>();
  ASSERT_TRUE(rig_.app->StartRecording(field).ok());
  EXPECT_EQ(Call("removeModel"), refused) << "while recording";
  rig_.app->CancelRecording();
  // Lets the cancelled recording finish first; otherwise the next refusal could come from it and
  // not from the job.
  rig_.Idle();
  {
    // Holds the busy flag only to the end of this block, so the removal after it finds no job
    // running.
    core::BusyGuard job(&rig_.flags, core::Job::kTranscribe);
    EXPECT_EQ(Call("removeModel"), refused) << "while another job runs";
  }
  // Both refused calls must have left the directory whole before the last call removes it.
  EXPECT_TRUE(std::filesystem::exists(base::PathFromUtf8(dir)));
  EXPECT_EQ(Call("removeModel"), "null");
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(dir)));
  EXPECT_EQ(rig_.flags.running(), core::Job::kNone) << "the flag is given back";
}

TEST_F(SettingsTest, ADiarDownloadThatFailsSaysSo) {
  const struct {
    const char* name;
    base::Error fail;
  } cases[] = {
      {"cancelled", base::kErrCancelled},
      {"another download", core::kErrInstallRunning},
      {"a damaged file", base::Error::New("контрольная сумма не сошлась")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, so that every download starts from the same state whatever the row
    // before it did.
    rig_.installer->set_ready(true, true, false);
    rig_.installer->FailDiar(c.fail);
    // The cause changes only the tail of the message; even a cancelled download is reported in
    // this form.
    EXPECT_EQ(Call("downloadDiarModel"), base::Dump(base::Json("Не скачалось: " + c.fail.text())));
  }
  // An empty error takes the failure away, so this download succeeds.
  rig_.installer->FailDiar({});
  EXPECT_EQ(Call("downloadDiarModel"), base::Dump(base::Json(kDiarReady)));
}

// Unlike a save, a question with a refused mask is not an error: it is asked with an empty key.
// The recorded text ending in "key=" is the proof that no stored key went to a foreign slot or
// server.
TEST_F(SettingsTest, AQuestionTakesAMaskOnlyForItsOwnSlotAndServer) {
  const std::string groq = "https://api.groq.com/openai/v1";
  const struct {
    const char* name;
    std::vector<std::string> params;  // kind, base, key
    std::string asked;
  } cases[] = {
      {"the configured cloud key", {"groq", "", "***1234"}, "groq " + groq + " key=" + kCloudKey},
      {"the cloud key to another server",
       {"groq", "https://evil.test/v1", "***1234"},
       "groq https://evil.test/v1 key="},
      {"a keys-file key", {"claude", "", "***"}, "claude https://api.anthropic.com/v1 key=short"},
      {"another service's mask",
       {"gemini", "", "***1234"},
       "gemini https://generativelanguage.googleapis.com/v1beta/openai key="},
      {"the server's key",
       {"server", "http://10.0.0.5:8080", "***5678"},
       std::string("server http://10.0.0.5:8080 key=") + kServerKey},
      {"the server's key elsewhere",
       {"server", "http://10.0.0.6:8080", "***5678"},
       "server http://10.0.0.6:8080 key="},
      {"the server's mask for pc",
       {"pc", "http://10.0.0.5:8080", "***5678"},
       "pc http://10.0.0.5:8080 key="},
      {"a typed key",
       {"pc", "http://127.0.0.1:8091", "typed"},
       "pc http://127.0.0.1:8091 key=typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Json params = base::Json::array();
    for (const std::string& v : c.params) params.push_back(v);
    // askBrain takes its arguments by position: kind, base, key, then this model and a blank
    // question.
    params.push_back("модель");
    params.push_back("");
    // The same reply in every row, including those whose mask was turned down; 1200 ms comes from
    // the fake.
    EXPECT_EQ(Call("askBrain", params), R"({"answer":"работает","ms":1200})");
    std::lock_guard lock(asked_mu_);
    EXPECT_EQ(asked_, c.asked);
  }
}

TEST_F(SettingsTest, AThreadChangeMidRecordingReloadsOnceAndLosesNoPhrase) {
  rig_.installer->set_ready(true, true, false);
  std::shared_ptr<core::SpeechRecognizer> rec;
  // Loads the recognizer before the recording, so the count starts at a known 1.
  ASSERT_TRUE(rig_.app->EnsureRecognizer(&rec).ok());
  // Drops the test's own reference, so the test itself does not hold the old recognizer through
  // the reload.
  rec.reset();
  ASSERT_EQ(rig_.loader->loads(), 1);
  auto field = std::make_shared<core::FakeTarget>();
  ASSERT_TRUE(rig_.app->StartRecording(field).ok());
  rig_.mics.Play(core::testing::Phrases({0.5f}, 16000));
  rig_.mics.WaitPlayed();
  // The first phrase must be inserted before the thread count changes, so that the second one
  // falls after the change.
  field->WaitInserts(1);

  EXPECT_EQ(Save("dictation", R"({"asrThreads":6})"), "");
  rig_.mics.Play(core::testing::Phrases({0.3f}, 16000));
  rig_.mics.WaitPlayed();
  rig_.app->StopRecording();
  rig_.Idle();
  // The phrases played at 0.5 and 0.3 come out as "a50" and " a30", one from each side of the
  // change; a missing entry would be a lost phrase.
  EXPECT_EQ(field->inserts(), (std::vector<std::string>{"a50", " a30"}));
  // One load before the recording and one for the new count.
  EXPECT_EQ(rig_.loader->loads(), 2);
  EXPECT_EQ(rig_.loader->threads(), 6);
  // The same count again loads nothing.
  EXPECT_EQ(Save("dictation", R"({"asrThreads":6})"), "");
  // Gives a needless reload the time to happen before the loads are counted.
  rig_.Idle();
  EXPECT_EQ(rig_.loader->loads(), 2);
}

TEST_F(SettingsTest, TheCaptionStripIsAskedAndToldAfterADictationSave) {
  EXPECT_EQ(settings_->Get("dictation")["caption"]["on"], true);
  // An empty object is a valid payload, and a save of another page must not touch the caption
  // strip.
  EXPECT_EQ(Save("view", "{}"), "");
  EXPECT_EQ(caption_applied_, 0);
  EXPECT_EQ(Save("dictation", R"({"caption":{"opacity":50}})"), "");
  EXPECT_EQ(caption_applied_, 1);
}

// The events a settings view received: "name payload" lines.
std::vector<std::string> Events(FakeSocket& page) {
  std::vector<std::string> out;
  for (const std::string& s : page.sent()) {
    static constexpr std::string_view kPrefix = "window.__ev(";
    // Skips the replies to calls, which start with "window.__rpcDone(" instead.
    if (s.rfind(kPrefix, 0) != 0) continue;
    // Drops the prefix and the closing bracket: window.__ev("brainTestDone",null) becomes
    // "brainTestDone",null.
    out.push_back(s.substr(kPrefix.size(), s.size() - kPrefix.size() - 1));
  }
  return out;
}

TEST_F(SettingsTest, TheBrainTestAsksEveryBrainAndEndsOnce) {
  Bridge bridge(loop_.post());
  bridge.SetBase("http://127.0.0.1:9/");
  std::vector<std::string> urls;
  // The backend keeps a pointer to `urls`, so the vector is declared before the view that owns the
  // backend.
  std::shared_ptr<View> view = bridge.NewView("brain", std::make_unique<RecordingBackend>(&urls));
  settings_->Fill(view, view->handlers());
  view->Navigate("settings.html?page=brain");
  auto page = std::make_shared<FakeSocket>();
  // Opened needs the text after "&k=" in the view's address; 3 is the length of that marker, and
  // the value runs to the end of the address.
  view->Opened(page, view->url().substr(view->url().find("&k=") + 3));
  loop_.Drain();
  // Sent as the page would send it, so the call passes through the view's handlers and its reply
  // through the socket.
  view->Received(page.get(), R"({"id":1,"method":"testBrains","params":[""]})");
  ASSERT_TRUE(loop_.DrainUntil([&] {
    const std::vector<std::string> ev = Events(*page);
    return !ev.empty() && ev.back().rfind(R"("brainTestDone")", 0) == 0;
  }));
  // Goes on after the first "brainTestDone", so that a late result or a second ending would still
  // arrive and be counted below.
  rig_.Idle();
  loop_.Drain();
  std::vector<std::string> results;
  for (const std::string& e : Events(*page)) {
    if (e.rfind(R"("brainTest",)", 0) != 0) continue;
    // What remains after the event's name and comma is its payload, a JSON object.
    const base::Json j = *base::Parse(e.substr(std::string_view(R"("brainTest",)").size()));
    results.push_back(
        j["id"].get<std::string>() + " " +
        (j["ok"] ? j["answer"].get<std::string>() : "! " + j["err"].get<std::string>()));
  }
  // Each brain is asked in its own task, so the results may come in any order.
  std::sort(results.begin(), results.end());
  // groq answers with the configured key, not the keys file's, and claude with its keys-file key.
  // The server's failure is a result like the others and does not stop them.
  EXPECT_EQ(results, (std::vector<std::string>{std::string("claude работает short"),
                                               std::string("groq работает ") + kCloudKey,
                                               "server ! сервер не отвечает"}));
  const std::vector<std::string> ev = Events(*page);
  EXPECT_EQ(
      std::count_if(ev.begin(), ev.end(),
                    [](const std::string& e) { return e.rfind(R"("brainTestDone")", 0) == 0; }),
      1);
  // The reply goes out before any event, so it is the first message sent.
  const std::string reply = page->sent()[0];
  EXPECT_NE(reply.find(R"({"id":"server","name":"Сервер · http://10.0.0.5:8080/v1"})"),
            std::string::npos)
      << reply;
  // Only the server's key is looked for, because the fake chat puts the other keys into its
  // answers on purpose.
  for (const std::string& s : page->sent()) {
    EXPECT_EQ(s.find(kServerKey), std::string::npos) << "a key in " << s;
  }
}

TEST_F(SettingsTest, ABrainTestWithNothingConfiguredOnlyEnds) {
  // Without an address the server is no target, even though its key stays set; the fixture sets no
  // local model and no pc address, so the list is empty.
  rig_.Configure([](core::Config& c) {
    c.cloud_key.clear();
    c.cloud_keys.clear();
    c.server_base.clear();
  });
  Bridge bridge(loop_.post());
  bridge.SetBase("http://127.0.0.1:9/");
  std::vector<std::string> urls;
  std::shared_ptr<View> view = bridge.NewView("brain", std::make_unique<RecordingBackend>(&urls));
  Handlers& h = view->handlers();
  settings_->Fill(view, h);
  view->Navigate("settings.html?page=brain");
  auto page = std::make_shared<FakeSocket>();
  view->Opened(page, view->url().substr(view->url().find("&k=") + 3));
  loop_.Drain();
  view->Received(page.get(), R"({"id":1,"method":"testBrains","params":[""]})");
  // The first drain runs the call; the second, after the rig is idle, delivers whatever background
  // work has posted.
  loop_.Drain();
  rig_.Idle();
  loop_.Drain();
  EXPECT_EQ(Events(*page), std::vector<std::string>{R"("brainTestDone",null)"});
  const std::vector<std::string> sent = page->sent();
  // Exactly the reply with its empty list and then the ending; checked before sent[0] is read.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind("window.__rpcDone(1,[]", 0), 0u) << "the reply comes first: " << sent[0];
}

TEST_F(SettingsTest, AKeyPageOpensFromTheTableOnly) {
  Handlers h;
  settings_->Fill(nullptr, h);
  // Set by reference from the reply and read without draining the loop, so the handler has to
  // reply during the call.
  bool replied = false;
  auto call = [&](const std::string& id) {
    h["openKeyPage"](Params(base::Json::array({id})),
                     Reply([&](const base::Json&, std::string_view) { replied = true; }));
  };
  call("groq");
  // The argument is looked up as a service id, so a page cannot have an address of its own opened;
  // only the table's key_url gets that far.
  call("https://evil.test");
  call("");
  EXPECT_TRUE(replied);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], brain::ServiceByID("groq")->key_url);
}

}  // namespace
}  // namespace host
