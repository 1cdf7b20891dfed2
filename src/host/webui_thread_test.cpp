// The window host over the real core on fakes: what reaches the page while a
// recording runs, and taking the host down in the middle of one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock_fake.h"
#include "brain/chat_fake.h"
#include "core/app_testing.h"
#include "core/brain.h"
#include "host/bridge_testing.h"
#include "host/webui.h"
#include "win/clipboard_fake.h"
#include "win/files.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Calls done before Show returns, so no native window opens and a test never waits for a choice.
class NoDialogs : public win::FileDialogs {
 public:
  void Show(const win::FileDialogRequest&, win::NativeWindow,
            std::function<void(win::FileChoice)> done) override {
    done({win::FileOutcome::kUnavailable, ""});
  }
};

// The bridge, the brain and the fakes are declared before ui_, which holds pointers into them:
// members are destroyed in reverse order, so they outlive it.
class WebUITest : public ::testing::Test {
 protected:
  // The app gets its brain before the host is built on both. The page is attached last, once the
  // callbacks and handlers are in place.
  WebUITest() : rig_(/*with_brain=*/false), bridge_(loop_.post()) {
    rig_.installer->set_ready(true, true, false);
    core::BrainDeps bd;
    bd.config = &rig_.app->config();
    bd.busy = rig_.app->flags();
    bd.chat = chat_.Fn();
    bd.set_clipboard = [](const std::string&) { return base::Error(); };
    bd.tasks = &rig_.tasks;
    brain_ = std::make_unique<core::Brain>(std::move(bd));
    rig_.app->SetBrain(brain_.get());

    // The host gets two clocks. Recorded time is read from rig_.clock, while the ticker sleeps on
    // ticks_, so a test can move either one without disturbing the other.
    WebUIDeps d;
    d.app = rig_.app.get();
    d.brain = brain_.get();
    d.post = loop_.post();
    d.clock = &rig_.clock;
    d.sleeper = &ticks_;
    d.clipboard = &clipboard_;
    d.dialogs = &dialogs_;
    d.shell_open = [](const std::string&) { return base::Error(); };
    ui_ = std::make_unique<WebUI>(std::move(d));
    ui_->InstallCallbacks();
    ui_->FillCommon(bridge_.common());
    bridge_.SetBase("http://127.0.0.1:9/");
    main_ = bridge_.NewView("main", std::make_unique<RecordingBackend>(&urls_));
    ui_->SetMain(main_);
    ui_->FillMain(main_->handlers());
    main_->Navigate("index.html");
    // Takes the text after "&k=" (3 characters) to the end of the URL. Opened gets it together
    // with the fake socket, which from then on collects what the page would receive.
    const std::string ticket = main_->url().substr(main_->url().find("&k=") + 3);
    page_ = std::make_shared<FakeSocket>();
    main_->Opened(page_, ticket);
    loop_.Drain();
  }

  // The host goes first, while the app it points to is still whole. Then a recording that a test
  // left running is cancelled and waited for, so no work outlives the rig.
  ~WebUITest() override {
    ui_.reset();
    rig_.app->CancelRecording();
    rig_.Idle();
  }

  // `params` must already be JSON text. As the first request, Call("pause", "[]") sends
  // {"id":1,"method":"pause","params":[]}. The drain runs the work posted so far before the test
  // looks at results.
  void Call(const std::string& method, const std::string& params) {
    main_->Received(page_.get(), R"({"id":)" + std::to_string(++id_) + R"(,"method":")" + method +
                                     R"(","params":)" + params + "}");
    loop_.Drain();
  }

  // The state events sent so far: 'f' for a full state, 't' for a tick.
  std::string States() {
    std::string kinds;
    for (const std::string& s : page_->sent()) {
      // rfind at position 0 is a prefix test: other events, such as status or progress, are passed
      // over.
      if (s.rfind(R"(window.__ev("state",)", 0) != 0) continue;
      // "mode" is looked for first, so an event that carries both keys counts as a full state.
      if (s.find(R"("mode":)") != std::string::npos) {
        kinds += 'f';
      } else if (s.find(R"("recSeconds":)") != std::string::npos) {
        kinds += 't';
      }
    }
    return kinds;
  }

  core::testing::Rig rig_;
  ManualLoop loop_;
  base::FakeClock ticks_;
  brain::FakeChat chat_;
  win::FakeClipboard clipboard_;
  NoDialogs dialogs_;
  Bridge bridge_;
  std::unique_ptr<core::Brain> brain_;
  std::unique_ptr<WebUI> ui_;
  std::vector<std::string> urls_;
  std::shared_ptr<View> main_;
  std::shared_ptr<FakeSocket> page_;
  int id_ = 0;
};

TEST_F(WebUITest, OneTickerWhileRecordingThenOneFullState) {
  rig_.Configure([](core::Config& c) { c.mode = "dictaphone"; });
  Call("record", R"(["dictaphone"])");
  ASSERT_TRUE(rig_.app->Recording());
  // Every later state push while recording would start a ticker of its own
  // if the host did not keep to one.
  Call("ready", "[]");
  Call("pause", "[]");
  Call("pause", "[]");
  for (int tick = 1; tick <= 3; ++tick) {
    // The ticker must be asleep before the clock moves, or the advance could come before its sleep
    // begins and wake nothing. Waiting for the tick afterwards keeps the rounds in step.
    ASSERT_TRUE(loop_.DrainUntil([&] { return ticks_.waiting() == 1; }));
    ticks_.Advance(500ms);
    ASSERT_TRUE(loop_.DrainUntil([&] {
      const std::string s = States();
      return std::count(s.begin(), s.end(), 't') == tick;
    }));
  }
  EXPECT_EQ(ticks_.waiting(), 1) << "one ticker only";
  Call("record", R"(["dictaphone"])");
  EXPECT_FALSE(rig_.app->Recording());
  // This wake-up comes after the stop, so the ticker should end with a full state and not send a
  // fourth tick.
  ticks_.Advance(500ms);
  ASSERT_TRUE(loop_.DrainUntil([&] { return ticks_.waiting() == 0 && States().back() == 'f'; }));
  rig_.Idle();
  loop_.Drain();
  const std::string s = States();
  // For "fftttf" this leaves "f". With no 't' at all, rfind gives npos, npos + 1 wraps to 0 and
  // the whole string is kept.
  const std::string after_ticks = s.substr(s.rfind('t') + 1);
  EXPECT_NE(after_ticks.find('f'), std::string::npos) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), 't'), 3) << s;
}

TEST_F(WebUITest, RecordedSecondsForBothKindsOfSession) {
  rig_.Configure([](core::Config& c) { c.mode = "dictation"; });
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 0);
  Call("record", R"(["text"])");
  ASSERT_TRUE(rig_.app->Recording());
  rig_.clock.Advance(1500ms);  // dictation writes no file: the time since the start counts
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 1.5);
  Call("record", R"(["text"])");
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 0);

  rig_.Configure([](core::Config& c) { c.mode = "dictaphone"; });
  Call("record", R"(["dictaphone"])");
  rig_.mics.Play(core::testing::Phrases({0.5f}, 8000));  // 1 s of audio into the file
  rig_.mics.WaitPlayed();
  // The clock moves 5 s against 1 s of audio, so the two possible sources give clearly different
  // answers.
  rig_.clock.Advance(5000ms);
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 1.0) << "the file's length, not the time";
  Call("record", R"(["dictaphone"])");
}

TEST_F(WebUITest, CoreReportsArriveAsEventsOnTheUiThread) {
  std::thread worker([this] {
    rig_.app->status("Проверка связи", core::KindWarn);
    rig_.app->progress("Скачиваю", 5, 10);
    rig_.app->changed();
  });
  // After the join all three reports have been made, so the empty list below shows that they were
  // posted and not sent from the worker.
  worker.join();
  EXPECT_TRUE(page_->sent().empty()) << "nothing before the UI thread runs";
  loop_.Drain();
  const std::vector<std::string> sent = page_->sent();
  // Three calls make at least four events: the status report is expected to bring a state event
  // with it, which puts progress at index 2.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], R"(window.__ev("status",{"kind":"warn","text":"Проверка связи"}))");
  EXPECT_EQ(sent[1].rfind(R"(window.__ev("state",{"busy":false,"canContinue")", 0), 0u) << sent[1];
  EXPECT_EQ(sent[2], R"(window.__ev("progress",{"done":5,"label":"Скачиваю","total":10}))");
}

// Saves fail while files may grow to 16 bytes only (a full disk, for
// root as well as for anyone else).
class TinyFiles {
 public:
  TinyFiles() {
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit tiny = old_;
    tiny.rlim_cur = 16;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  }
  ~TinyFiles() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

// A change that cannot be saved says so in the status line and the log;
// config.json keeps what it had and no temporary file is left.
TEST_F(WebUITest, SettingsThatCannotBeSavedSaySo) {
  rig_.Configure([](core::Config& c) { c.mode = "dictation"; });
  std::string before;
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &before).ok());
  const size_t sent_before = page_->sent().size();
  {
    TinyFiles full;
    Call("setMode", R"(["chat"])");
    Call("prefSet", R"(["editorFont","Lora"])");
  }
  std::vector<std::string> warnings;
  const std::vector<std::string> sent = page_->sent();
  for (size_t i = sent_before; i < sent.size(); ++i) {
    if (sent[i].rfind(R"(window.__ev("status",{"kind":"warn","text":"Настройки не сохранились: )",
                      0) == 0)
      warnings.push_back(sent[i]);
  }
  EXPECT_EQ(warnings.size(), 2u);
  int logged = 0;
  for (const LogEntry& e : ui_->log().List()) logged += e.title == "Настройки не сохранились";
  EXPECT_EQ(logged, 2);
  std::string after;
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &after).ok());
  EXPECT_EQ(after, before);
  for (const auto& e : std::filesystem::directory_iterator(rig_.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_EQ(rig_.app->config().Snapshot().mode, "chat") << "the change holds for this run";

  Call("setMode", R"(["dictaphone"])");
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &after).ok());
  EXPECT_NE(after.find(R"("mode": "dictaphone")"), std::string::npos);
}

TEST_F(WebUITest, TakingTheHostDownMidRecordingWaitsForItsTicker) {
  rig_.Configure([](core::Config& c) { c.mode = "dictaphone"; });
  Call("record", R"(["dictaphone"])");
  ASSERT_TRUE(loop_.DrainUntil([&] { return ticks_.waiting() == 1; }));
  // Nobody advances ticks_ here, so the host has to end the ticker's sleep itself or this line
  // would hang. The core's recording must go on regardless.
  ui_.reset();  // the ticker sleeps on: the host must not go before it
  EXPECT_EQ(ticks_.waiting(), 0);
  EXPECT_TRUE(rig_.app->Recording());
  loop_.Drain();  // the ticker's last post finds the host gone
}

}  // namespace
}  // namespace host
