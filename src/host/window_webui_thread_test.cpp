// The window host over the real core on fakes: what reaches the page while a
// recording runs, and taking the host down in the middle of one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock_fake.h"
#include "base/json.h"
#include "brain/chat_fake.h"
#include "core/app_testing.h"
#include "core/brain.h"
#include "core/records.h"
#include "host/entry_restart.h"
#include "host/page_bridge_testing.h"
#include "host/window_handlers.h"
#include "host/window_update.h"
#include "host/window_webui.h"
#include "update/manifest.h"
#include "win/clipboard_fake.h"
#include "win/crypto.h"
#include "win/crypto_fake.h"
#include "win/exe_files.h"
#include "win/files.h"
#include "win/hotkey_fake.h"
#include "win/http_testserver.h"
#include "win/scratch_fake.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Answers every dialog with a cancel and keeps the owners it was given.
class NoDialogs : public win::FileDialogs {
 public:
  // The answer comes inside the call, before Show returns, so a caller's continuation has already
  // run by the time a Call in a test is over.
  void Show(const win::FileDialogRequest&, win::NativeWindow owner,
            std::function<void(win::FileChoice)> done) override {
    owners.push_back(owner);
    done({win::FileOutcome::kCancelled, ""});
  }
  std::vector<win::NativeWindow> owners;
};

// The host under test sits on the rig's real app and brain; the page is a FakeSocket that records
// what it is sent. Work posted to the UI loop runs only when a test drains loop_. Three fake
// clocks stay apart: rig_.clock times recordings and hotkeys, ticks_ paces the UI ticker, and
// waits_ drives the updater's loop, so moving one does not set off the others.
class WebUITest : public ::testing::Test {
 protected:
  WebUITest()
      : rig_([this](core::BrainDeps& bd) { bd.chat = chat_.Fn(); }),
        loop_(ticks_),
        bridge_(loop_.post()) {
    rig_.installer->set_ready(true, true, false);

    WebUIDeps d;
    d.events = &rig_.events;
    d.app = rig_.app.get();
    d.brain = rig_.real_brain.get();
    d.loop = &loop_;
    d.clock = &rig_.clock;
    d.clipboard = &clipboard_;
    d.dialogs = &dialogs_;
    // Just an address to compare with: the dialog test checks that each owner it is given equals
    // &window_.
    d.main_window = [this] { return static_cast<win::NativeWindow>(&window_); };
    d.shell_open = [](const std::string&) { return base::Error(); };
    // The lambda looks ui_ up when it is called, so hotkeys_ can be built before ui_ exists and
    // still reaches the right host after a test has put a new WebUI in its place.
    hotkeys_ = win::Hotkeys::New(
        {.clock = &rig_.clock, .grab = grabs_.fn(), .on_gone = [this] { ui_->HotkeysGone(); }});
    d.hotkeys = hotkeys_.get();
    // Read through a lambda at each use, so a test can change seat_ long after the host has been
    // built; own_active_ works in the same way.
    d.seat = [this] { return seat_; };
    d.own_window_active = [this] { return own_active_; };
    d.outside_press = [this](bool hold) { outside_.push_back(hold ? "hold" : "press"); };
    d.outside_release = [this] { outside_.push_back("release"); };
    d.quit = [this] { ++quits_; };
    ui_ = std::make_unique<WebUI>(std::move(d));
    ui_->InstallCallbacks();
    // main_ is still null at this point, so MakeMethods fills only the common handlers. The main
    // view's own handlers are filled by hand below, once the view exists.
    MakeMethods(/*packaged=*/false);
    bridge_.SetBase("http://127.0.0.1:9/");
    main_ = bridge_.NewView("main", std::make_unique<RecordingBackend>(&urls_));
    ui_->SetMain(main_);
    methods_->FillMain(main_->handlers());
    main_->Navigate("index.html");
    // The page's ticket is the rest of the address after "&k=", three characters, hence the + 3.
    // It must stay the last parameter of the address, or the cut would take in what follows it.
    const std::string ticket = main_->url().substr(main_->url().find("&k=") + 3);
    page_ = std::make_shared<FakeSocket>();
    main_->Opened(page_, ticket);
    // Runs whatever opening the page has posted, so that tests begin with nothing pending.
    loop_.Drain();
  }

  ~WebUITest() override {
    // Taken down from the users to the used: the page methods point to both the updater and the
    // host, and the updater points to the host. The recording is cancelled only after that, as a
    // test may leave one running, and Idle then waits for the rig's work before the members go.
    methods_.reset();
    updater_.reset();
    ui_.reset();
    rig_.app->CancelRecording();
    rig_.Idle();
  }

  // The page methods over a new updater (checks on `site_`, waits on
  // `waits_`, replacing `exe_`).
  void MakeMethods(bool packaged) {
    // The old methods hold a pointer to the old updater, so they go first.
    methods_.reset();
    updater_.reset();
    UpdaterDeps ud;
    ud.ui = ui_.get();
    // The http client and the catalogue function are taken over here, so a test that replaces
    // http_ or refresh_catalog_ must call MakeMethods again. The site is read through a lambda,
    // and a change to site_ counts from the next use.
    ud.http = http_.get();
    // One fake is both the clock and the sleeper, so a single Advance moves the time and wakes the
    // update loop together.
    ud.clock = &waits_;
    ud.sleeper = &waits_;
    ud.files = files_.get();
    ud.exe = exe_;
    ud.packaged = packaged;
    ud.site = [this] { return site_; };
    ud.refresh_catalog = refresh_catalog_;
    updater_ = std::make_unique<Updater>(std::move(ud));
    methods_ = std::make_unique<PageMethods>(ui_.get(), updater_.get());
    methods_->FillCommon(bridge_.common());
    if (main_) methods_->FillMain(main_->handlers());
  }

  // Plays a request coming from the page. The params are pasted in as they are and must be the
  // text of a JSON array: the first Call("ready", "[]") sends
  // {"id":1,"method":"ready","params":[]}. The drain afterwards lets a test look at the UI side at
  // once; work on other threads needs a wait of its own.
  void Call(const std::string& method, const std::string& params) {
    main_->Received(page_.get(), R"({"id":)" + std::to_string(++id_) + R"(,"method":")" + method +
                                     R"(","params":)" + params + "}");
    loop_.Drain();
  }

  // The state events sent so far: 'f' for a full state, 't' for a tick.
  std::string States() {
    // One letter for each state event in the order sent, so "fftt" means two full states and then
    // two ticks. The test for "mode" comes first, so a state that has both keys counts as full.
    std::string kinds;
    for (const std::string& s : page_->sent()) {
      if (s.rfind(R"(window.__ev("state",)", 0) != 0) continue;
      if (s.find(R"("mode":)") != std::string::npos) {
        kinds += 'f';
      } else if (s.find(R"("recSeconds":)") != std::string::npos) {
        kinds += 't';
      }
    }
    return kinds;
  }

  // The state events sent from message `from` on: kind ('f' or 't') and object.
  std::vector<std::pair<char, base::Json>> StatesFrom(size_t from) {
    static constexpr std::string_view kPrefix = R"(window.__ev("state",)";
    std::vector<std::pair<char, base::Json>> out;
    const std::vector<std::string> sent = page_->sent();
    for (size_t i = from; i < sent.size(); ++i) {
      const std::string& s = sent[i];
      if (s.rfind(kPrefix, 0) != 0) continue;
      // Cuts off the call around the object: the prefix in front and the closing bracket at the
      // end. For window.__ev("state",{"a":1}) that is 28 characters less 20 for the prefix less 1,
      // which leaves the 7 of {"a":1}.
      std::optional<base::Json> j =
          base::Parse(std::string_view(s).substr(kPrefix.size(), s.size() - kPrefix.size() - 1));
      EXPECT_TRUE(j.has_value()) << s;
      // EXPECT_TRUE only records the failure and goes on, so an unparsed event has to be stepped
      // over before it is dereferenced.
      if (!j) continue;
      if (j->contains("mode")) {
        out.emplace_back('f', *j);
      } else if (j->contains("recSeconds")) {
        out.emplace_back('t', *j);
      }
    }
    return out;
  }

  brain::FakeChat chat_;  // before the rig, whose brain takes its function
  core::testing::Rig rig_;
  base::FakeClock ticks_;  // the UI loop's clock: the ticker's pace
  ManualLoop loop_;
  win::FakeClipboard clipboard_;
  NoDialogs dialogs_;
  int window_ = 0;  // stands for the main window's toolkit handle
  // Built from loop_.post(), so it must stay declared after loop_, just as loop_ must stay after
  // ticks_.
  Bridge bridge_;
  // methods_ and updater_ keep plain pointers to this host.
  std::unique_ptr<WebUI> ui_;
  base::FakeClock waits_;  // the update loop's clock and sleeper
  std::unique_ptr<win::Http> http_ = win::NewHttp();
  std::unique_ptr<win::ExeFiles> files_ = win::NewExeFiles();
  win::ScratchDir exe_dir_{"update-host"};
  // Only a path in the scratch directory; a file is there once a test has written one.
  std::string exe_ = exe_dir_.Join("slogar");
  update::Site site_;  // none: updates are not set up
  // Empty unless a test sets it, and then picked up by the next MakeMethods.
  std::function<base::Error(int*)> refresh_catalog_;
  int quits_ = 0;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<PageMethods> methods_;
  std::vector<std::string> urls_;
  std::shared_ptr<View> main_;
  std::shared_ptr<FakeSocket> page_;
  int id_ = 0;
  win::FakeGrabs grabs_;
  std::unique_ptr<win::Hotkeys> hotkeys_;
  win::HotkeySeat seat_ = win::HotkeySeat::kAvailable;
  bool own_active_ = false;           // the program's window has the keyboard
  std::vector<std::string> outside_;  // the presses and releases in other windows
};

// The log's entries as "title | detail".
std::vector<std::string> Entries(EventLog& log) {
  std::vector<std::string> out;
  for (const LogEntry& e : log.List()) out.push_back(e.title + " | " + e.detail);
  return out;
}

TEST_F(WebUITest, TheHotkeysRegistrationIsShownAndNoGreetingCoversItsTrouble) {
  constexpr char kWayland[] =
      "Диктовка в другие окна недоступна в сеансе Wayland — войдите в сеанс X11 или диктуйте в "
      "окне Слогаря";
  struct Case {
    const char* name;
    win::HotkeySeat seat;
    base::Error refuse;
    bool on;
    std::string err;     // for the page
    // For the free case this is the greeting itself; in the other four cases the greeting must not
    // push out the trouble.
    std::string status;  // the status line afterwards, also once the model has loaded
    std::vector<std::string> log;
  } cases[] = {
      {"free", win::HotkeySeat::kAvailable, {}, true, "", core::kReadyStatus, {}},
      {"taken",
       win::HotkeySeat::kAvailable,
       win::kErrHotkeyTaken,
       false,
       "Сочетание Ctrl+Space занято другой программой",
       "Сочетание Ctrl+Space занято — выберите другое: Настройки → Диктовка",
       {"Горячая клавиша Ctrl+Space занята | сочетание занято другой программой"}},
      {"a key the system lacks",
       win::HotkeySeat::kAvailable,
       win::kErrHotkeyKey,
       false,
       "Сочетание Ctrl+Space: сочетание не регистрируется: клавиша недоступна",
       "Сочетание Ctrl+Space не работает — выберите другое: Настройки → Диктовка",
       {"Горячая клавиша Ctrl+Space не работает | сочетание не регистрируется: клавиша "
        "недоступна"}},
      {"Wayland",
       win::HotkeySeat::kWayland,
       {},
       false,
       "",
       kWayland,
       {std::string(kWayland) + " | "}},
      {"no display",
       win::HotkeySeat::kNoDisplay,
       {},
       false,
       "",
       "Диктовка в другие окна недоступна без графического сеанса",
       {"Диктовка в другие окна недоступна без графического сеанса | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts with an empty log and has not yet told of a missing session,
    // so no case sees what the one before it left behind.
    ui_ = std::make_unique<WebUI>(ui_->deps());
    ui_->InstallCallbacks();
    ui_->SetMain(main_);
    seat_ = c.seat;
    grabs_.Refuse(c.refuse);
    // The fake lives through all the cases and its list keeps growing, so the number of grabs is
    // taken as a difference.
    const size_t grabs_before = grabs_.combos().size();
    ui_->RegisterHotkey();
    // Registered again after the settings are saved: a session without
    // hotkeys is told once per run.
    if (c.seat != win::HotkeySeat::kAvailable) ui_->RegisterHotkey();
    rig_.events.Status(core::kReadyStatus, core::KindOK);  // the model has loaded
    loop_.Drain();
    const StateInputs in = ui_->Snapshot();
    EXPECT_EQ(in.hotkey_on, c.on);
    // A session that has no hotkeys at all is not an error of the key combination: both such cases
    // leave this text empty and speak only through the status line and the log.
    EXPECT_EQ(in.hotkey_err, c.err);
    EXPECT_EQ(in.status_text, c.status);
    EXPECT_EQ(Entries(ui_->log()), c.log);
    // A refused combination is not counted as a grab, so both refusals expect 0 here, the same as
    // the sessions where none is possible.
    EXPECT_EQ(grabs_.combos().size() - grabs_before, c.on ? 1u : 0u);
    // This also shows that the grab made in the "free" case has been let go by the time the next
    // case has registered.
    EXPECT_EQ(grabs_.alive(), c.on ? 1 : 0);
    EXPECT_EQ(ui_->FullState()["hotkeyErr"], c.err);
  }
}

TEST_F(WebUITest, TheDisplayGoneTurnsTheHotkeyOffAndSaysSo) {
  ui_->RegisterHotkey();
  ASSERT_TRUE(ui_->Snapshot().hotkey_on);
  grabs_.Gone(0);  // from the grab's thread in the program
  loop_.Drain();
  // Looked at only after the drain, because the news comes from outside the UI thread and the host
  // may act on it there.
  const StateInputs in = ui_->Snapshot();
  EXPECT_FALSE(in.hotkey_on);
  EXPECT_EQ(in.status_text, "Горячие клавиши отключены: нет связи с X-сервером");
  EXPECT_EQ(in.status_kind, core::KindWarn);
  EXPECT_EQ(Entries(ui_->log()),
            (std::vector<std::string>{"Горячие клавиши отключены: нет связи с X-сервером | "}));
}

TEST_F(WebUITest, TheHotkeyInOurOwnWindowRecordsIntoThePageAndElsewhereGoesOut) {
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictation; });
  ui_->RegisterHotkey();
  own_active_ = true;
  // With the own window active the press starts a recording inside the program, and outside_ gets
  // nothing.
  grabs_.Press(0);
  loop_.Drain();
  ASSERT_TRUE(rig_.app->Recording());
  rig_.mics.Play(core::testing::Phrases({0.5f}, 16000));
  // The phrase has to be through before the next press stops the recording, or the text expected
  // below could be cut short.
  rig_.mics.WaitPlayed();
  // Without this step the next press would come at the same fake moment as the first and would
  // count as its bounce.
  rig_.clock.Advance(win::kHotkeyDebounce);
  grabs_.Release(0);
  grabs_.Press(0);  // the second press stops
  loop_.Drain();
  EXPECT_FALSE(rig_.app->Recording());
  // Stopping ends only the recording; the phrase is recognised afterwards, so the field is read
  // once the work is done.
  rig_.Idle();
  // The rig's speech model turns a phrase of loudness 0.5 into the word "a50", so the text shows
  // which phrase arrived.
  EXPECT_EQ(ui_->Field("text")->Value(), "a50");

  own_active_ = false;
  rig_.clock.Advance(win::kHotkeyDebounce);
  // Lets go of the press that stopped the recording. It belonged to the own window and is not
  // passed on, so the three events here leave only two entries in outside_.
  grabs_.Release(0);
  grabs_.Press(0);
  grabs_.Release(0);
  loop_.Drain();
  EXPECT_FALSE(rig_.app->Recording());
  EXPECT_EQ(outside_, (std::vector<std::string>{"press", "release"}));
}

TEST_F(WebUITest, HoldToTalkRecordsWhileTheKeyIsDownAndTypesAtTheRelease) {
  rig_.Configure([](core::Config& c) {
    c.mode = core::Mode::kDictation;
    c.hotkey_hold = true;
  });
  ui_->RegisterHotkey();
  own_active_ = true;
  grabs_.Press(0);
  loop_.Drain();
  ASSERT_TRUE(rig_.app->Recording());
  // Two phrases with a pause between them: outside hold mode the first could be recognised while
  // the second is still being spoken.
  rig_.mics.Play(core::testing::Phrases({0.5f, 0.3f}, 16000));
  rig_.mics.WaitPlayed();
  EXPECT_TRUE(rig_.loader->speech().words().empty()) << "the phrases wait for the release";
  grabs_.Release(0);
  loop_.Drain();
  EXPECT_FALSE(rig_.app->Recording());
  rig_.Idle();
  // Both phrases come out after the release, in the order they were spoken and joined by a space.
  EXPECT_EQ(ui_->Field("text")->Value(), "a50 a30");

  own_active_ = false;
  rig_.clock.Advance(win::kHotkeyDebounce);
  grabs_.Press(0);
  grabs_.Release(0);
  loop_.Drain();
  // "hold" in place of "press" shows that the mode is handed on together with the press, so the
  // receiver can tell the two apart.
  EXPECT_EQ(outside_, (std::vector<std::string>{"hold", "release"}));
}

TEST_F(WebUITest, OneTickerWhileRecordingThenOneFullState) {
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
  Call("record", R"(["dictaphone"])");
  ASSERT_TRUE(rig_.app->Recording());
  // Every later state push while recording would start a ticker of its own
  // if the host did not keep to one.
  Call("ready", "[]");
  // Two pauses in a row, pause and resume, give two more state changes and leave the recording
  // running.
  Call("pause", "[]");
  Call("pause", "[]");
  for (int tick = 1; tick <= 3; ++tick) {
    // The timer must be set before the clock moves. An Advance that came too early would not count
    // for it, and the tick would be due only another 500 ms later.
    ASSERT_TRUE(loop_.DrainUntil([&] { return loop_.timers() == 1; }));
    ticks_.Advance(500ms);
    // Waits for exactly this tick before the next round, so three advances have to give three
    // ticks.
    ASSERT_TRUE(loop_.DrainUntil([&] {
      const std::string s = States();
      return std::count(s.begin(), s.end(), 't') == tick;
    }));
  }
  EXPECT_EQ(loop_.timers(), 1) << "one ticker only";
  // The same call a second time stops the recording.
  Call("record", R"(["dictaphone"])");
  EXPECT_FALSE(rig_.app->Recording());
  // One timer is still waiting when the recording ends. This lets it fire: it must find the
  // recording over, send no tick and set no new timer.
  ticks_.Advance(500ms);
  ASSERT_TRUE(loop_.DrainUntil([&] { return loop_.timers() == 0 && States().back() == 'f'; }));
  rig_.Idle();
  loop_.Drain();
  const std::string s = States();
  // What came after the last tick: of "ffftttff" it keeps "ff". When the string has no tick, rfind
  // gives npos, and npos + 1 is 0, so the whole string is kept.
  const std::string after_ticks = s.substr(s.rfind('t') + 1);
  EXPECT_NE(after_ticks.find('f'), std::string::npos) << s;
  // Still three, so the timer that fired after the stop did not send a fourth tick.
  EXPECT_EQ(std::count(s.begin(), s.end(), 't'), 3) << s;
}

TEST_F(WebUITest, TicksReadTheLiveRecordAgainAndTheFolderOnlyOnAChange) {
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
  Call("record", R"(["dictaphone"])");
  // A running timer shows that the ticker has started, so from here on an Advance of 500 ms brings
  // a tick.
  ASSERT_TRUE(loop_.DrainUntil([&] { return loop_.timers() == 1; }));
  const std::string records = core::DataLayout(rig_.app->Dir()).RecordsDir();
  const std::vector<core::Record> at_start = core::ListRecords(records);
  ASSERT_EQ(at_start.size(), 1u);
  // The recording has just begun and the folder holds only its file, so the first name is the live
  // one.
  const std::string live = at_start[0].Name;

  // A file that comes without a change the host hears of, sorting after the
  // live one; then more than one header flush of audio into the live file.
  const size_t written_at = page_->sent().size();
  ASSERT_TRUE(
      win::WriteFileAtomic(records + "/2000-01-01_00-00-00.wav", std::string(44, '\0'), 0644).ok());
  rig_.mics.Play(core::testing::Phrases({0.5f}, 6 * 16000));
  rig_.mics.WaitPlayed();
  loop_.Drain();
  ticks_.Advance(500ms);
  ASSERT_TRUE(loop_.DrainUntil([&] {
    const auto states = StatesFrom(written_at);
    return !states.empty() && states.back().first == 't';
  }));
  auto states = StatesFrom(written_at);
  // Some change may have sent a full state in the meantime, and that lists the folder again. The
  // tick then carries both files and otherwise only the live one, and either is right.
  const bool full_since =
      std::any_of(states.begin(), states.end(), [](const auto& st) { return st.first == 'f'; });
  // Refers into `states`, so it must not be used once `states` is assigned again further down.
  const base::Json& tick = states.back().second;
  ASSERT_EQ(tick["liveRecord"], live);
  ASSERT_EQ(tick["records"].size(), full_since ? 2u : 1u) << tick.dump();
  EXPECT_EQ(tick["records"][0]["name"], live);
  // A lower bound and not an exact length: the header of the live file is written only from time
  // to time, so the length read from it can lag behind the audio played.
  EXPECT_GE(tick["records"][0]["seconds"].get<double>(), 5.0) << "the live file is read again";

  // The second file has been in the folder all along; the full state that follows the pause is
  // what brings it into the list.
  Call("pause", "[]");  // a change: the full state lists the folder again
  states = StatesFrom(written_at);
  ASSERT_EQ(states.back().first, 'f');
  EXPECT_EQ(states.back().second["records"].size(), 2u);
  ticks_.Advance(500ms);
  ASSERT_TRUE(loop_.DrainUntil([&] { return StatesFrom(written_at).back().first == 't'; }));
  EXPECT_EQ(StatesFrom(written_at).back().second["records"].size(), 2u) << "the list is kept";
  Call("record", R"(["dictaphone"])");
}

TEST_F(WebUITest, AStoppedDownloadIsKnownByItsErrorNotByItsText) {
  struct Case {
    base::Error err;
    std::string status;
  };
  // The second case has text in front but is still the same error, so it counts as a stop. The
  // third has the word for "cancelled" in its text but is another error, so it must be shown as a
  // failure.
  const Case cases[] = {
      {base::kErrCancelled, "Скачивание остановлено — докачается с того же места"},
      {base::kErrCancelled.Prefixed("зеркало: "),
       "Скачивание остановлено — докачается с того же места"},
      {base::Error::New("сервер: запрос отменено"),
       "Не скачалось: сервер: запрос отменено — Настройки → Диктовка → «Докачать»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    rig_.installer->set_ready(true, false, false);
    rig_.installer->FailSpeech(c.err);
    // The cases share one socket, so only messages after this mark count; otherwise the closing
    // line of the case before would end the wait at once.
    const size_t from = page_->sent().size();
    Call("install", "[]");
    std::string last;
    // The download runs on another thread and may report other lines on its way. The wait keeps
    // the newest status until it is one of the two closing ones.
    ASSERT_TRUE(loop_.DrainUntil([&] {
      const std::vector<std::string> sent = page_->sent();
      for (size_t i = from; i < sent.size(); ++i)
        if (sent[i].rfind(R"(window.__ev("status",)", 0) == 0) last = sent[i];
      return last.find("Скачивание остановлено") != std::string::npos ||
             last.find("Не скачалось") != std::string::npos;
    }));
    // The quotes on both sides make this a match of the whole text, so words added before or after
    // would fail the test.
    EXPECT_NE(last.find(R"("text":")" + c.status + R"(")"), std::string::npos) << last;
    // The job has to be over before the next case starts an install of its own.
    rig_.Idle();
  }
}

TEST_F(WebUITest, RecordedSecondsForBothKindsOfSession) {
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictation; });
  // Without a recording the count is 0, and it must fall back to 0 after a stop.
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 0);
  Call("record", R"(["text"])");
  ASSERT_TRUE(rig_.app->Recording());
  rig_.clock.Advance(1500ms);  // dictation writes no file: the time since the start counts
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 1.5);
  Call("record", R"(["text"])");
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 0);

  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
  Call("record", R"(["dictaphone"])");
  rig_.mics.Play(core::testing::Phrases({0.5f}, 8000));  // 1 s of audio into the file
  rig_.mics.WaitPlayed();
  // The clock moves 5 s while the file holds only 1 s of audio, so the expected 1.0 can come only
  // from the file.
  rig_.clock.Advance(5000ms);
  EXPECT_EQ(ui_->Snapshot().rec_seconds, 1.0) << "the file's length, not the time";
  Call("record", R"(["dictaphone"])");
}

TEST_F(WebUITest, CoreReportsArriveAsEventsOnTheUiThread) {
  // The reports are made on a thread of their own, and it is joined before the check, so an empty
  // list means they are waiting for the UI loop and not that they are still to be made.
  std::thread worker([this] {
    rig_.events.Status("Проверка связи", core::KindWarn);
    rig_.events.Progress("Скачиваю", 5, 10);
    rig_.events.Changed();
  });
  worker.join();
  EXPECT_TRUE(page_->sent().empty()) << "nothing before the UI thread runs";
  loop_.Drain();
  const std::vector<std::string> sent = page_->sent();
  // The status, the state sent along with it, the progress and the state for Changed. The fourth
  // is only counted, and more are allowed.
  ASSERT_GE(sent.size(), 4u);
  // The exact text can be compared because the keys of an object come out in alphabetical order,
  // "kind" before "text".
  EXPECT_EQ(sent[0], R"(window.__ev("status",{"kind":"warn","text":"Проверка связи"}))");
  EXPECT_EQ(sent[1].rfind(R"(window.__ev("state",{"busy":false,"canContinue")", 0), 0u) << sent[1];
  EXPECT_EQ(sent[2], R"(window.__ev("progress",{"done":5,"label":"Скачиваю","total":10}))");
}

#ifndef _WIN32  // the full disk is a POSIX file-size limit
// Saves fail while files may grow to 16 bytes only (a full disk, for
// root as well as for anyone else).
class TinyFiles {
 public:
  TinyFiles() {
    // A write past the limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that the program can report. That is why it is set
    // before the limit goes down and put back only after the limit is up again.
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit tiny = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    tiny.rlim_cur = 16;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  }
  // The limit holds for the whole process, also for what the test program itself writes to files,
  // so an object of this class should live no longer than the calls it is meant for.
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
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictation; });
  // Read after Configure, so the comparison below is with the file as it stood just before the
  // failing saves.
  std::string before;
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &before).ok());
  const size_t sent_before = page_->sent().size();
  {
    // Only these two calls run under the limit; the block ends before the test reads files again
    // and saves once more.
    TinyFiles full;
    Call("setMode", R"(["chat"])");
    Call("prefSet", R"(["editorFont","Lora"])");
  }
  std::vector<std::string> warnings;
  const std::vector<std::string> sent = page_->sent();
  for (size_t i = sent_before; i < sent.size(); ++i) {
    // The compared part stops before the reason, whose words depend on the system.
    if (sent[i].rfind(R"(window.__ev("status",{"kind":"warn","text":"Настройки не сохранились: )",
                      0) == 0)
      warnings.push_back(sent[i]);
  }
  // One warning for each of the two calls: the second failure is told as well and not held back as
  // a repeat.
  EXPECT_EQ(warnings.size(), 2u);
  int logged = 0;
  for (const LogEntry& e : ui_->log().List()) logged += e.title == "Настройки не сохранились";
  EXPECT_EQ(logged, 2);
  std::string after;
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &after).ok());
  EXPECT_EQ(after, before);
  for (const auto& e : std::filesystem::directory_iterator(rig_.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_EQ(rig_.app->config().Snapshot().mode, core::Mode::kChat)
      << "the change holds for this run";

  // The limit is gone by now, so this save must go through: an earlier failure does not stop later
  // saves.
  Call("setMode", R"(["dictaphone"])");
  ASSERT_TRUE(win::ReadFile(rig_.dir.Join("config.json"), &after).ok());
  EXPECT_NE(after.find(R"("mode": "dictaphone")"), std::string::npos);
}
#endif

TEST_F(WebUITest, FileDialogsAreOwnedByTheMainWindow) {
  Call("pickFile", "[]");
  Call("pickMediaFile", "[]");
  Call("pickAudioFile", "[]");
  Call("export", R"(["md", "текст", "", 0])");
  // Four calls, four dialogs, each with the address that main_window gives. The dialogs cancel, so
  // nothing is opened or written.
  const std::vector<win::NativeWindow> want(4, &window_);
  EXPECT_EQ(dialogs_.owners, want);
}

TEST_F(WebUITest, CopyPutsLfLineEndsOnTheClipboard) {
  // The escapes reach the page method as JSON and are decoded there. Of the three line ends the
  // pair \r\n becomes \n, the single \n stays, and the single \r at the end is left alone.
  Call("copy", R"(["а\r\nб\nв\r"])");
  EXPECT_EQ(clipboard_.sets(), std::vector<std::string>{"а\nб\nв\r"});
}

TEST_F(WebUITest, UpdateCheckWithoutASiteSaysUpdatesAreNotSetUp) {
  // The line about checking is sent before anyone looks whether a site is set, so it is there as
  // soon as the call returns; the outcome replaces it.
  Call("updateCheck", "[]");
  const std::vector<std::string> sent = page_->sent();
  EXPECT_NE(
      std::find(sent.begin(), sent.end(),
                R"(window.__ev("status",{"kind":"info","text":"Проверяю обновления на сайте…"}))"),
      sent.end());
  // The check runs apart from the UI loop. First it has to end, and then the drain brings its
  // result over; without either step the status could still be the one about checking.
  ASSERT_TRUE(updater_->WaitIdle(1min));
  loop_.Drain();
  const StateInputs in = ui_->Snapshot();
  EXPECT_EQ(in.status_text, "Проверка обновлений: обновления не настроены");
  EXPECT_EQ(in.status_kind, core::KindWarn);
}

TEST_F(WebUITest, TakingTheHostDownMidRecordingStopsItsTicker) {
  rig_.Configure([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
  Call("record", R"(["dictaphone"])");
  ASSERT_TRUE(loop_.DrainUntil([&] { return loop_.timers() == 1; }));
  methods_.reset();
  ui_.reset();  // the ticker's timer waits on: it must not outlive the host
  // Checked without a drain in between: the timer has to go together with the host and not at some
  // later turn of the loop.
  EXPECT_EQ(loop_.timers(), 0);
  // The recording belongs to the core and goes on without a host; the fixture's destructor cancels
  // it.
  EXPECT_TRUE(rig_.app->Recording());
  ticks_.Advance(500ms);
  loop_.Drain();  // nothing is left to find the host gone
}

// Answers of the loopback site.
win::TestReply Status(int status) {
  win::TestReply r;
  r.status = status;
  return r;
}
// A body without a stated length, so the receiver cannot know the total beforehand.
win::TestReply Chunked(std::string body) {
  win::TestReply r;
  r.body = std::move(body);
  r.length = win::TestReply::Length::kChunked;
  return r;
}
// Sends `cut` bytes of `body`, then nothing until the server stops.
win::TestReply Stalled(std::string body, int64_t cut) {
  win::TestReply r;
  r.body = std::move(body);
  // With 0 not a single byte of the body comes; with 4 the receiver has a beginning and then
  // waits.
  r.cut_after = cut;
  r.stall = true;
  return r;
}

// The update calls against a loopback site: its manifest, signature and
// executable are what each test publishes.
class UpdateHostTest : public WebUITest {
 public:
  // Over TLS, as the real site: the request's cancel then takes the same
  // way on every system.
  void SetUp() override {
    SLOGAR_SKIP_WITHOUT_TEST_TLS();
    // A proxy set in the environment could otherwise catch the requests meant for the loopback
    // server.
    win::ClearProxyEnv();
    // Answer is called on the server's side while the test is running, which is why it and Asked
    // take mu_.
    server_ = win::TestServer::Start([this](const win::TestRequest& r) { return Answer(r); }, true);
    site_ = update::SiteFor(server_->Url(""), win::TestPublicKey());
    // The client has to accept the test server's own certificate. The updater built by the base
    // fixture still has the earlier client, so a new one is made right after this.
    http_ = win::NewHttp({win::TestServer::CaPem()});
    MakeMethods(/*packaged=*/false);
    ASSERT_TRUE(win::WriteFileAtomic(exe_, kOld, 0755).ok());
    // `updated` is shared by the whole process, so it is cleared before each test and again after
    // it.
    updated.store(0);
  }
  void TearDown() override {
    // The updater has to stop while the server still answers and while this class's members exist:
    // the catalogue function of one test uses mu_ and asked_, which are destroyed before the base
    // fixture gets to its own cleanup.
    updater_.reset();
    // SetUp can be left before the server is started, and googletest runs TearDown even then.
    if (server_) server_->Stop();
    updated.store(0);
  }

  win::TestReply Answer(const win::TestRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    // Keeps only the last part of the path, so "/slogar/downloads/version.json" is noted as
    // "version.json". It is noted before the reply is chosen, so a failing or stalled request
    // counts too.
    asked_.push_back(r.target.substr(r.target.rfind('/') + 1));
    if (r.target == kExePath && exe_reply_) return *exe_reply_;
    if (r.target == "/slogar/downloads/version.json" && manifest_reply_) return *manifest_reply_;
    if (r.target == "/slogar/downloads/version.json.sig" && sig_reply_) return *sig_reply_;
    // The replies set by a test go first; without one the published files are served.
    return site_files_.Answer(r);
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

  static std::string Digest(const std::string& bytes) {
    win::Sha256 hash;
    // Start returns an error, so a false value here means that it went well.
    EXPECT_FALSE(hash.Start());
    hash.Update(bytes);
    return win::HexDigest(hash.Finish());
  }
  // Offers build `build` of `bytes`, signed (or with `sig`), with a note.
  void Publish(int64_t build, const std::string& bytes, const std::string& note = "исправления",
               std::optional<std::string> sig = std::nullopt) {
    // The digest and the size describe `bytes`, but the executable itself is not put on the site.
    // PublishExe does that separately, so a test can serve something other than what the manifest
    // promises.
    update::File file{Digest(bytes), static_cast<int64_t>(bytes.size())};
    base::Json files = {{update::kExeName, {{"sha256", file.sha256}, {"size", file.size}}}};
    base::Json b = {{"version", "1.3.7"}, {"build", build}, {"notes", {note}}, {"files", files}};
#ifdef _WIN32
    const std::string manifest = base::Dump(base::Json{{ "windows", b }});
#else
    const std::string manifest = base::Dump(base::Json{{"linux", b}});
#endif
    site_files_.Put("/slogar/downloads/version.json", manifest);
    // The signature is made over the very string that is served; dumping the JSON a second time
    // for it would rest on both texts being the same.
    site_files_.Put("/slogar/downloads/version.json.sig", sig ? *sig : win::TestSign(manifest));
  }
  // Enough without a new updater, as the site is asked for through a lambda.
  void NoSite() { site_ = update::Site{}; }
  void PublishExe(const std::string& bytes) { site_files_.Put(kExePath, bytes); }

  // A manual check, to its end.
  void CheckNow() {
    // An ASSERT in a helper leaves only the helper, so after a timeout the calling test goes on
    // and its own checks fail as well.
    Call("updateCheck", "[]");
    ASSERT_TRUE(updater_->WaitIdle(1min));
    loop_.Drain();
  }
  std::vector<std::string> LogTitles() {
    std::vector<std::string> out;
    for (const LogEntry& e : ui_->log().List()) out.push_back(e.title + " · " + e.detail);
    return out;
  }
  bool Logged(const std::string& line) {
    const std::vector<std::string> all = LogTitles();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // The last full state sent to the page.
  base::Json LastState() {
    // Goes from the newest state back and passes over the ticks. If no full state was sent, the
    // result is a JSON null.
    const auto states = StatesFrom(0);
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      if (it->first == 'f') return it->second;
    return nullptr;
  }

  static constexpr char kOld[] = "старая сборка";
  // Takes 26 bytes in UTF-8: 11 Cyrillic letters of 2 bytes each, 2 spaces and 2 digits. Sizes in
  // the manifest and in the progress messages are in bytes.
  static constexpr char kNew[] = "новая сборка 62";
  const std::string kExePath = std::string("/slogar/downloads/") + update::kExeName;
  std::unique_ptr<win::TestServer> server_;
  std::mutex mu_;
  win::TestFiles site_files_;
  std::optional<win::TestReply> manifest_reply_;  // guarded by mu_
  std::optional<win::TestReply> sig_reply_;       // guarded by mu_
  std::optional<win::TestReply> exe_reply_;       // guarded by mu_
  std::vector<std::string> asked_;                // guarded by mu_
};

TEST_F(UpdateHostTest, TheLoopChecksAfter20SecondsThenEvery12HoursAfterTheCatalogue) {
  refresh_catalog_ = [this](int* count) {
    std::lock_guard<std::mutex> lock(mu_);
    // Goes into the same list as the site's requests, so the list shows the order between the
    // catalogue and the manifest.
    asked_.push_back("catalog");
    *count = 3;
    return base::Error();
  };
  // The updater from SetUp was made with an empty catalogue function; this one takes the function
  // set above.
  MakeMethods(/*packaged=*/false);
  Publish(62, kNew);
  updater_->Start();
  // The loop must be in its first wait before the time moves, or the Advance would pass it by.
  ASSERT_TRUE(loop_.DrainUntil([&] { return waits_.waiting() == 1; }));
  EXPECT_EQ(waits_.sleeps(), std::vector<std::chrono::milliseconds>{20s});
  EXPECT_TRUE(Asked().empty());
  const std::vector<std::string> round = {"catalog", "version.json", "version.json.sig"};
  std::vector<std::string> want;
  for (size_t n = 1; n <= 2; ++n) {
    waits_.Advance(n == 1 ? std::chrono::milliseconds(20s) : std::chrono::milliseconds(12h));
    // The loop notes a new wait only after the round is over: two waits after the first round and
    // three after the second. By then all the requests of the round have been noted.
    ASSERT_TRUE(
        loop_.DrainUntil([&] { return waits_.sleeps().size() == n + 1 && waits_.waiting() == 1; }));
    EXPECT_EQ(waits_.sleeps().back(), std::chrono::milliseconds(12h));
    // The expected list grows by three names each round, so the second round must ask for all of
    // them again, in the same order.
    want.insert(want.end(), round.begin(), round.end());
    EXPECT_EQ(Asked(), want);
  }
  ASSERT_TRUE(loop_.DrainUntil([&] { return Logged("Доступно обновление · 1.3.7, сборка 62"); }));
  EXPECT_TRUE(Logged("Каталог нейронок с сайта · 3 моделей"));
  // An offer found by the loop shows as the banner and in the log only.
  EXPECT_EQ(ui_->Snapshot().status_text, "");
  EXPECT_EQ(LastState()["update"]["version"], "1.3.7");
  updater_.reset();  // quit in the middle of the 12 hours
}

TEST_F(UpdateHostTest, QuitInTheMiddleOfACheckCancelsItAndSaysNothing) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Not one byte of the manifest comes, so the check hangs there until it is cancelled.
    manifest_reply_ = Stalled("{}", 0);
  }
  updater_->Start();
  ASSERT_TRUE(loop_.DrainUntil([&] { return waits_.waiting() == 1; }));
  waits_.Advance(20s);
  // Waits until the request has reached the server, so that the reset below meets a check under
  // way and not one about to begin.
  ASSERT_TRUE(loop_.DrainUntil([&] { return !Asked().empty(); }));
  updater_.reset();  // returns only once the check has ended
  // Gives anything the cancelled check may have posted a chance to run, so the empty status below
  // proves that it said nothing.
  loop_.Drain();
  EXPECT_EQ(ui_->Snapshot().status_text, "");
  EXPECT_FALSE(ui_->update_offer());
}

TEST_F(UpdateHostTest, ManualChecksReportTheirOutcome) {
  struct Case {
    std::string name;
    std::function<void(UpdateHostTest*)> publish;
    std::string status;
    int kind;
  };
  // "not set up" has to stay last: it empties site_, and nothing between the cases sets it again.
  const std::vector<Case> cases = {
      {"same build", [](UpdateHostTest* t) { t->Publish(61, kNew); },
       "Обновлений нет: у вас последняя сборка (1.3.6, сборка 61)", core::KindOK},
      {"no signature",
       [](UpdateHostTest* t) {
         t->Publish(62, kNew);
         t->sig_reply_ = Status(404);
       },
       "Проверка обновлений: на сайте нет подписи version.json", core::KindWarn},
      {"a changed byte", [](UpdateHostTest* t) { t->Publish(62, kNew, "x", std::string(64, 'a')); },
       "Проверка обновлений: подпись version.json не сошлась", core::KindWarn},
      {"site fails", [](UpdateHostTest* t) { t->manifest_reply_ = Status(503); },
       "Проверка обновлений: сайт ответил 503", core::KindWarn},
      {"not set up", [](UpdateHostTest* t) { t->NoSite(); },
       "Проверка обновлений: обновления не настроены", core::KindWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Only the two replies are reset. Published files stay on the site from case to case, so a
      // case that needs others must publish them itself.
      manifest_reply_.reset();
      sig_reply_.reset();
      // Called with mu_ held, because some cases set the guarded replies. What it calls must not
      // lock mu_ again, so Asked cannot be used there.
      c.publish(this);
    }
    CheckNow();
    const StateInputs in = ui_->Snapshot();
    EXPECT_EQ(in.status_text, c.status);
    EXPECT_EQ(in.status_kind, c.kind);
    EXPECT_FALSE(ui_->update_offer());
    // Build 62 is on the site in two of the cases, yet without a good signature it must not even
    // be mentioned in the log.
    EXPECT_FALSE(Logged("Доступно обновление · 1.3.7, сборка 62"));
  }
}

TEST_F(UpdateHostTest, AnOfferGoesToTheBannerAndTheLogWithoutAStatusLine) {
  Publish(62, kNew, "<img src=x onerror=alert(1)>");
  CheckNow();
  // The line from the start of the check is still there, so the offer has not put up one of its
  // own.
  EXPECT_EQ(ui_->Snapshot().status_text, "Проверяю обновления на сайте…");
  EXPECT_TRUE(Logged("Доступно обновление · 1.3.7, сборка 62"));
  const base::Json state = LastState();
  EXPECT_EQ(state["update"]["build"], 62);
  // The note reaches the page letter for letter: the host neither strips nor escapes markup in it.
  EXPECT_EQ(state["update"]["notes"][0], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(state["update"]["files"][update::kExeName]["size"], std::string(kNew).size());

  Call("updateLater", "[]");
  EXPECT_FALSE(ui_->update_offer());
  // The page learns of the dropped offer from a null in the next full state.
  EXPECT_TRUE(LastState()["update"].is_null());
}

TEST_F(UpdateHostTest, APackagedProgramNeverAsksTheSite) {
  MakeMethods(/*packaged=*/true);
  // A newer build is published on purpose: if the site were asked, there would be something to
  // find.
  Publish(62, kNew);
  CheckNow();
  EXPECT_EQ(ui_->Snapshot().status_text, "Обновления приходят через менеджер пакетов");
  EXPECT_EQ(ui_->Snapshot().status_kind, core::KindInfo);
  updater_->Start();
  ASSERT_TRUE(loop_.DrainUntil([&] { return waits_.waiting() == 1; }));
  waits_.Advance(20s);
  // The second wait shows that a whole round has passed, so the empty list below is not just a
  // check that has yet to start.
  ASSERT_TRUE(
      loop_.DrainUntil([&] { return waits_.sleeps().size() == 2 && waits_.waiting() == 1; }));
  EXPECT_TRUE(Asked().empty());
}

TEST_F(UpdateHostTest, InstallRefusesWhileRecordingOrBusy) {
  Publish(62, kNew);
  PublishExe(kNew);
  CheckNow();
  ASSERT_TRUE(ui_->update_offer());
  for (const char* what : {"recording", "busy"}) {
    SCOPED_TRACE(what);
    std::optional<core::BusyGuard> guard;
    if (std::string(what) == "recording") {
      // The flag is set by itself, without a real recording, so only the refusal is tested. It is
      // cleared right after the call, also in the other round, where that changes nothing.
      rig_.flags.recording.store(1);
    } else {
      // Built in place inside the optional, so the job counts as running until the end of this
      // round and then ends with the guard.
      guard.emplace(&rig_.flags, core::Job::kBrain);
    }
    Call("updateInstall", "[]");
    rig_.flags.recording.store(0);
    EXPECT_EQ(ui_->Snapshot().status_text, "Сначала остановите запись и дождитесь конца работы");
    EXPECT_EQ(ui_->Snapshot().status_kind, core::KindWarn);
    EXPECT_FALSE(ui_->updating());
  }
  ASSERT_TRUE(updater_->WaitIdle(1min));
  const std::vector<std::string> asked = Asked();
  // The executable is on the site, so a count of 0 means that the install never got as far as the
  // download.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), update::kExeName), 0);
}

TEST_F(UpdateHostTest, InstallSwapsTheFileSetsUpdatedAndQuits) {
  Publish(62, kNew);
  CheckNow();
  {
    // Without a length: the bar's total is then 0.
    std::lock_guard<std::mutex> lock(mu_);
    exe_reply_ = Chunked(kNew);
  }
  Call("updateInstall", "[]");
  // Set as soon as the call returns, before the download is over, so the page can show the install
  // at once.
  EXPECT_TRUE(ui_->updating());
  EXPECT_EQ(LastState()["updating"], true);
  ASSERT_TRUE(loop_.DrainUntil([&] { return quits_ == 1; }));
  EXPECT_EQ(updated.load(), 1);
  EXPECT_TRUE(Logged("Обновление поставлено · 1.3.7"));
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(exe_, &bytes).ok());
  EXPECT_EQ(bytes, kNew);
  // The program that was replaced is kept next to the new one, and ".new" is gone because it has
  // become the program itself.
  ASSERT_TRUE(win::ReadFile(exe_ + ".old", &bytes).ok());
  EXPECT_EQ(bytes, kOld);
  EXPECT_FALSE(files_->Exists(exe_ + ".new"));
  const std::vector<std::string> sent = page_->sent();
  // All 26 bytes are done while the total stays 0, as the reply gave no length.
  const std::string bar = R"(window.__ev("progress",{"done":)" +
                          std::to_string(std::string(kNew).size()) +
                          R"(,"label":"Обновление 1.3.7","total":0}))";
  EXPECT_NE(std::find(sent.begin(), sent.end(), bar), sent.end());
  // The last message of all empties the bar: nothing done and no label.
  EXPECT_EQ(sent.back().find(R"(window.__ev("progress",{"done":0,"label":"")"), 0u) << sent.back();
  EXPECT_FALSE(ui_->updating());
}

TEST_F(UpdateHostTest, AChangedOrLongerFileIsNotInstalled) {
  // Build 63's text has the same 26 bytes as the promised one, so it passes the size and fails on
  // the digest. The second is 27 bytes and is turned down for its size.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"новая сборка 63", "скачанный файл не совпал с контрольной суммой — обновление отменено"},
      {std::string(kNew) + "!",
       "скачанный файл больше, чем указано в version.json — обновление отменено"}};
  // Both cases use this one offer; only the file served changes between them.
  Publish(62, kNew);
  CheckNow();
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(bytes);
    PublishExe(bytes);
    Call("updateInstall", "[]");
    ASSERT_TRUE(updater_->WaitIdle(1min));
    loop_.Drain();
    EXPECT_EQ(ui_->Snapshot().status_text, "Обновление не поставилось: " + error);
    EXPECT_EQ(ui_->Snapshot().status_kind, core::KindError);
    EXPECT_EQ(updated.load(), 0);
    EXPECT_EQ(quits_, 0);
    std::string now;
    ASSERT_TRUE(win::ReadFile(exe_, &now).ok());
    EXPECT_EQ(now, kOld);
    // No copy with the old name either, so the program was not moved aside before the file had
    // been checked.
    EXPECT_TRUE(files_->OldCopies(exe_).empty());
    EXPECT_FALSE(files_->Exists(exe_ + ".new"));
    EXPECT_FALSE(files_->Exists(exe_ + ".new.part"));
    EXPECT_FALSE(ui_->updating());
    EXPECT_TRUE(ui_->update_offer()) << "the offer stays for another try";
  }
}

TEST_F(UpdateHostTest, ASecondInstallWaitsAndCancelStopsTheDownload) {
  Publish(62, kNew);
  CheckNow();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // 4 of the 26 bytes and then silence, so the install is surely still going when the second
    // call comes.
    exe_reply_ = Stalled(kNew, 4);
  }
  Call("updateInstall", "[]");
  // The part file shows that the download has begun; a cancel sent earlier would test something
  // else.
  ASSERT_TRUE(loop_.DrainUntil([&] { return files_->Exists(exe_ + ".new.part"); }));
  Call("updateInstall", "[]");  // already installing: nothing
  Call("cancelDownload", "[]");
  ASSERT_TRUE(updater_->WaitIdle(1min));
  loop_.Drain();
  const std::vector<std::string> asked = Asked();
  // One request for two calls: the second neither starts a download nor waits in line for one.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), update::kExeName), 1);
  EXPECT_EQ(ui_->Snapshot().status_text, "Обновление не поставилось: отменено");
  EXPECT_FALSE(files_->Exists(exe_ + ".new.part"));
  EXPECT_FALSE(files_->Exists(exe_ + ".new"));
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(exe_, &bytes).ok());
  EXPECT_EQ(bytes, kOld);
  EXPECT_FALSE(ui_->updating());
  EXPECT_EQ(updated.load(), 0);
}

TEST_F(UpdateHostTest, QuitInTheMiddleOfADownloadCancelsItAndDeletesThePart) {
  Publish(62, kNew);
  CheckNow();
  {
    std::lock_guard<std::mutex> lock(mu_);
    exe_reply_ = Stalled(kNew, 4);
  }
  Call("updateInstall", "[]");
  ASSERT_TRUE(loop_.DrainUntil([&] { return files_->Exists(exe_ + ".new.part"); }));
  // No wait for idle is needed: the destructor returns after the download has ended, so the part
  // file can be checked straight away.
  updater_.reset();
  EXPECT_FALSE(files_->Exists(exe_ + ".new.part"));
  EXPECT_EQ(updated.load(), 0);
}

}  // namespace
}  // namespace host
