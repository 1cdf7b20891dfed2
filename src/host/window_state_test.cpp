/*
 * Checks how one StateInputs value turns into the JSON the page receives: the whole object from
 * BuildState, the smaller ones from TickState and StatusState, and the brain labels that go into
 * them. Sample() gives a filled input, which the full-object test compares key for key and the
 * partial test reuses. The label and status tests run tables of cases, and the last test covers
 * the event log's limit and the JSON form of its entries. Nothing here needs a window or a page.
 */
#include "host/window_state.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// A recording in progress with every list filled, so that each list's element form shows in the
// JSON. A changed value here has to be changed in FullObject's literal too.
StateInputs Sample() {
  StateInputs in;
  in.cfg.mode = core::Mode::kDictaphone;
  in.cfg.brain_mode = core::BrainMode::kServer;
  in.cfg.server_model = "qwen3";
  in.cfg.chips = {{"Списком", "сделай списком"}};
  in.cfg.diarize_enabled = true;
  in.recording = true;
  in.rec_seconds = 12.5;
  in.parts = 3;
  in.model_ready = true;
  // Diarization is enabled in the config but not ready, and the expected "diarize" is false: the
  // setting alone does not turn it on.
  in.diar_ready = false;
  // The labels are computed from cfg, so the mode and the model must be set before this line.
  in.brain = LabelsFor(in.cfg, nullptr);
  in.hotkey = "Ctrl+Space";
  in.history = {{"короче", true}};
  // With the recording on, the expected liveRecord is "b", the name of the first entry; with no
  // records it is empty.
  in.records = {{"/d/records/b.wav", "b", 1.5, 48044}, {"/d/records/a.wav", "a", 0, 44}};
  in.records_dir = "/d/records";
  in.chat = {{"user", "привет", ""}, {"assistant", "здравствуйте", "думаю"}};
  in.status_text = "● Диктофон пишет";
  in.status_kind = 0;
  in.progress = {"Пакет", 5, 10};
  in.version = "1.3.6 · сборка 61";
  return in;
}

TEST(State, FullObject) {
  // The whole object is compared, so a key added to or dropped from BuildState fails here. The
  // user's chat entry has an empty thinking text and therefore no "thinking" key, while the
  // assistant's keeps its own. Status kind 0 comes out as "info".
  const base::Json want = base::Json::parse(R"({
    "brainFree": false, "brainKind": "свой сервер", "brainLabel": "сервер · qwen3", "brainModel": "qwen3",
    "brainOn": true, "busy": false, "canContinue": false, "canUndo": false,
    "chat": [{"content": "привет", "role": "user"},
             {"content": "здравствуйте", "role": "assistant", "thinking": "думаю"}],
    "chips": [{"command": "сделай списком", "title": "Списком"}],
    "diarize": false, "docContextCloud": false, "downloadBytes": 0,
    "history": [{"pinned": true, "text": "короче"}],
    "hotkey": "Ctrl+Space", "hotkeyErr": "", "hotkeyOn": false, "lastCommand": "", "liveRecord": "b", "mode": "dictaphone",
    "modelReady": true, "offerDownload": false, "onTop": false, "parts": 3, "paused": false,
    "progress": {"done": 5, "label": "Пакет", "total": 10}, "recSeconds": 12.5, "recording": true,
    "records": [{"bytes": 48044, "name": "b", "path": "/d/records/b.wav", "seconds": 1.5},
                {"bytes": 44, "name": "a", "path": "/d/records/a.wav", "seconds": 0}],
    "recordsDir": "/d/records", "status": {"kind": "info", "text": "● Диктофон пишет"},
    "thinking": "", "update": null, "updating": false, "version": "1.3.6 · сборка 61",
    "wordDirect": true, "wordReview": false})");
  EXPECT_EQ(BuildState(Sample()), want);
}

TEST(State, EmptyListsAreArraysAndPartialsCarryTheirKeysOnly) {
  StateInputs in;
  const base::Json s = BuildState(in);
  // An empty list must be [] and not null, so that the page can iterate it without a check.
  for (const char* key : {"chips", "history", "records", "chat"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(s[key].is_array());
  }
  // Cleared by hand so that the result does not depend on whether a default config brings chips of
  // its own.
  in.cfg.chips.clear();
  EXPECT_EQ(BuildState(in)["chips"], base::Json::array());
  EXPECT_EQ(s["liveRecord"], "");

  const StateInputs rec = Sample();
  base::Json tick = TickState(rec);
  // The count guards against further keys slipping into the tick; only two of the six are checked
  // by value.
  EXPECT_EQ(tick.size(), 6u);
  EXPECT_EQ(tick["liveRecord"], "b");
  EXPECT_EQ(tick["recording"], true);
  EXPECT_EQ(
      StatusState(rec),
      (base::Json{{"thinking", ""}, {"busy", false}, {"canUndo", false}, {"canContinue", false}}));
}

TEST(State, BrainLabels) {
  const struct {
    const char* mode;  // as config.json names it
    const char* model;
    const char* label;
    const char* brain_model;
  } cases[] = {
      {"pc", "", "Korvel", ""},
      {"pc", "llama3", "Korvel · llama3", "llama3"},
      {"server", "", "сервер", ""},
      {"local", "qwen-4b", "Qwen 4B", "Qwen 4B"},
      {"local", "unknown", "unknown", "unknown"},
      {"off", "x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    core::Config cfg;
    ASSERT_TRUE(core::Parse(c.mode, &cfg.brain_mode));
    // One model goes into all three fields, so a case need not know which of them its mode reads.
    cfg.pc_model = cfg.server_model = cfg.local_model = c.model;
    const BrainLabels l =
        LabelsFor(cfg, [](const std::string& id) { return id == "qwen-4b" ? "Qwen 4B" : ""; });
    EXPECT_EQ(l.label, c.label);
    EXPECT_EQ(l.model, c.brain_model);
    EXPECT_FALSE(l.free);
  }
}

TEST(State, CloudModelIsFreeOnlyWhenItsListSaysSo) {
  core::Config cfg;
  cfg.brain_mode = core::BrainMode::kCloud;
  cfg.cloud_service = "nope";
  // A service that is not known gets the general label instead of an empty one.
  EXPECT_EQ(LabelsFor(cfg, nullptr).label, "облако");
  cfg.cloud_service = "gemini";
  cfg.cloud_model = "m1";
  core::ModelInfo free;
  free.id = "m1";
  free.free = true;
  EXPECT_FALSE(LabelsFor(cfg, nullptr).free);  // in no list
  // The lists are keyed by service, so the model counts as free only through the list of the
  // service in use.
  cfg.cloud_lists["gemini"] = {free};
  const BrainLabels l = LabelsFor(cfg, nullptr);
  EXPECT_TRUE(l.free);
  EXPECT_EQ(l.label, l.model);
  // Only the separator and the model are pinned here, not the service's display name in front of
  // them.
  EXPECT_NE(l.label.find(" · m1"), std::string::npos);
}

// The first two cases differ only in busy, and the fourth only in kind: a thinking text needs a
// running job and an info status. The thought loses its closing ellipsis. Of the two "Готово —"
// texts only the one about inserted text is logged as done, and the error is logged but not as
// done.
TEST(State, StatusEffects) {
  const struct {
    const char* text;
    int kind;
    bool busy;
    bool thinking;
    const char* thought;
    bool log, done;
  } cases[] = {
      {"Сокращаю…", 0, true, true, "Сокращаю", false, false},
      {"Сокращаю…", 0, false, false, "", false, false},
      {"Распознаю…", 0, true, false, "", false, false},
      {"Сокращаю…", 2, true, false, "", false, false},
      {"Готово — поставьте курсор в текст, нажмите «Запись» и говорите", 1, false, false, "", false,
       false},
      {"Готово — текст вставлен (3 сл.), можно править или отдать Мозгу", 1, false, false, "", true,
       true},
      {"Готово: a.wav, 3 сл.", 0, false, false, "", false, false},
      {"Не распознал: сбой", 3, false, false, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StatusEffect e = EffectOf(c.text, c.kind, c.busy);
    EXPECT_EQ(e.set_thinking, c.thinking);
    EXPECT_EQ(e.thinking, c.thought);
    EXPECT_EQ(e.log, c.log);
    EXPECT_EQ(e.log_done, c.done);
  }
}

TEST(EventLog, TheThousandAndFirstEntryDropsTheOldestTwoHundred) {
  int64_t t = 100;
  int added = 0;
  EventLog log([&] { return t++; }, [&](const LogEntry&) { ++added; });
  // The entry e1000 makes 1001, which is over the limit: e0 to e199 go, and 801 remain with e200
  // in front.
  for (int i = 0; i < 1001; ++i) log.Add("e" + std::to_string(i), "", false);
  const std::vector<LogEntry> list = log.List();
  ASSERT_EQ(list.size(), 801u);
  EXPECT_EQ(list.front().title, "e200");
  EXPECT_EQ(list.back().title, "e1000");
  // The callback runs once for each added entry; dropping the old ones does not call it.
  EXPECT_EQ(added, 1001);
  // An empty detail and a false done leave no key behind.
  EXPECT_EQ(ToJson({5, "a", "", false}), (base::Json{{"ts", 5}, {"title", "a"}}));
  EXPECT_EQ(ToJson({5, "a", "b", true}),
            (base::Json{{"ts", 5}, {"title", "a"}, {"detail", "b"}, {"done", true}}));
}

}  // namespace
}  // namespace host
