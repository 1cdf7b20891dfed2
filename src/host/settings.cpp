/*
 * Serves the settings dialogs: Open finds a page in a fixed table and opens its window, Fill
 * installs the handlers that window calls, Get turns the stored config into the page's JSON, and
 * Save takes the page's JSON back. Config is read as a snapshot and written through Change. Stored
 * keys go to the page through MaskKey, so what the page sends back is matched against the stored
 * key and its address before it is used. Slow work runs as App tasks, which touch ui_ only through
 * a function built from the loop and alive_.
 */
#include "host/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "base/utf8.h"
#include "brain/cloud.h"
#include "core/busy.h"
#include "core/kind.h"
#include "host/settings_brains.h"
#include "host/settings_keys.h"
#include "win/files.h"
#include "win/hotkey.h"

namespace host {
namespace {

constexpr int kDialogWidth = 600;
// Counts chips that are kept, not rows that were sent: rows dropped as incomplete do not use up
// the limit.
constexpr size_t kMaxChips = 10;
constexpr int64_t kMaxThreads = 32;

// Members of a payload: each is taken only when present with its type.
void Take(const base::Json& j, const char* name, std::string* out) {
  // A missing member or one of another type leaves *out as it was. Callers rely on this: they load
  // the stored value first, so a partial payload changes only what it names.
  auto it = j.find(name);
  if (it != j.end() && it->is_string()) *out = it->get<std::string>();
}
void Take(const base::Json& j, const char* name, bool* out) {
  auto it = j.find(name);
  if (it != j.end() && it->is_boolean()) *out = it->get<bool>();
}
void Take(const base::Json& j, const char* name, int64_t* out) {
  auto it = j.find(name);
  if (it != j.end() && it->is_number()) *out = it->get<int64_t>();
}
// Falls back to one shared empty object, so callers can go on to Take from a section that is
// absent and simply find nothing. The result may point into j and must not outlive it.
const base::Json& Member(const base::Json& j, const char* name) {
  static const base::Json kEmpty = base::Json::object();
  auto it = j.find(name);
  return it != j.end() && it->is_object() ? *it : kEmpty;
}
std::string Trimmed(std::string_view s) { return std::string(base::utf8::Trim(s)); }

// Parses the stored keys text anew on each call. A parse error is not reported here: the callers
// only look entries up, and an entry that is not found counts as no key.
brain::KeysFile KeysOf(const core::Config& cfg) {
  brain::KeysFile keys;
  if (!cfg.cloud_keys.empty()) (void)brain::ParseKeys(cfg.cloud_keys, &keys);
  return keys;
}

// The pointer leads into keys, so the KeysFile must stay alive while the entry is in use; callers
// keep it in a local variable.
const brain::KeyEntry* EntryFor(const brain::KeysFile& keys, const std::string& id) {
  auto it = keys.keys.find(id);
  return it == keys.keys.end() ? nullptr : &it->second;
}

// Picks the address in order: the trimmed one given, then the one BaseFor derives from the service
// and its key entry. An unknown service with a blank address yields an empty string. It takes
// parsed keys so that SlotKey can ask several times after one parse.
std::string CloudBaseWith(const brain::KeysFile& keys, const std::string& service,
                          const std::string& given) {
  const std::string base = Trimmed(given);
  if (!base.empty()) return base;
  const brain::CloudService* svc = brain::ServiceByID(service);
  return svc == nullptr ? "" : brain::BaseFor(*svc, EntryFor(keys, service));
}

base::Json ChipsJson(const std::vector<core::Chip>& chips) {
  base::Json out = base::Json::array();
  for (const core::Chip& c : chips) out.push_back({{"title", c.title}, {"command", c.command}});
  return out;
}

// The page gets the masked key for display and hasKey to tell whether one is stored.
base::Json Slot(const std::string& base, const std::string& key, const std::string& model) {
  return {{"base", base}, {"key", MaskKey(key)}, {"hasKey", !key.empty()}, {"model", model}};
}

base::Json BrainData(const core::Config& cfg) {
  const brain::KeysFile keys = KeysOf(cfg);
  // Each service in the table gets a row, with or without a key. Here hasKey speaks of the entry
  // in the keys file, while the hasKey that Slot adds to the cloud object speaks of the key in
  // cloud_key.
  base::Json services = base::Json::array();
  for (const brain::CloudService& svc : brain::Services()) {
    const brain::KeyEntry* entry = EntryFor(keys, svc.id);
    base::Json picks = base::Json::array();
    // A service with no picks still gets an empty array, so the page finds the same shape in each
    // row.
    if (auto it = brain::Picks().find(svc.id); it != brain::Picks().end())
      for (const brain::Pick& p : it->second)
        picks.push_back({{"id", p.id}, {"pick", p.note}, {"recommended", true}});
    services.push_back({{"id", svc.id},
                        {"name", svc.name},
                        {"base", brain::BaseFor(svc, entry)},
                        {"model", svc.model},
                        {"keyUrl", svc.key_url},
                        {"note", svc.note},
                        {"listsModels", svc.lists_models},
                        {"hasKey", entry != nullptr},
                        {"key", entry != nullptr ? MaskKey(entry->key) : ""},
                        {"account", entry != nullptr ? entry->account : ""},
                        {"picks", std::move(picks)}});
  }
  // Model lists are keyed by service id, as they are in the config.
  base::Json lists = base::Json::object();
  for (const auto& [id, models] : cfg.cloud_lists) {
    base::Json list = base::Json::array();
    for (const core::ModelInfo& m : models) list.push_back(base::Json(core::ModelInfoToJson(m)));
    lists[id] = std::move(list);
  }
  base::Json cloud = Slot(cfg.cloud_base, cfg.cloud_key, cfg.cloud_model);
  cloud["service"] = cfg.cloud_service;
  cloud["lists"] = std::move(lists);
  cloud["services"] = std::move(services);
  return {{"brainMode", core::Word(cfg.brain_mode)},
          {"keysCount", keys.keys.size()},
          {"debugRaw", cfg.debug_raw},
          {"cloud", std::move(cloud)},
          {"server", Slot(cfg.server_base, cfg.server_key, cfg.server_model)},
          {"pc", Slot(cfg.pc_base, cfg.pc_key, cfg.pc_model)}};
}

}  // namespace

std::string CloudBase(const core::Config& cfg, const std::string& service,
                      const std::string& given) {
  return CloudBaseWith(KeysOf(cfg), service, given);
}

// Decides which stored key, if any, goes with what the page sent. Each candidate key is handed to
// KeyFromPage together with the address it belongs to, and the address about to be used comes
// third. A slot that is neither "server" nor "pc" is taken as a cloud service id.
KeyUse SlotKey(const core::Config& cfg, const std::string& slot, const std::string& sent,
               const std::string& base) {
  if (slot == "server") return KeyFromPage(sent, {cfg.server_key, cfg.server_base}, base);
  if (slot == "pc") return KeyFromPage(sent, {cfg.pc_key, cfg.pc_base}, base);
  const brain::KeysFile keys = KeysOf(cfg);
  const std::string to = CloudBaseWith(keys, slot, base);
  // Starts out refused, so that a service other than the configured one goes straight to the keys
  // file below.
  KeyUse use{"", true};
  if (slot == cfg.cloud_service)
    use = KeyFromPage(sent, {cfg.cloud_key, CloudBaseWith(keys, slot, cfg.cloud_base)}, to);
  // Second attempt, with the key from the keys file and that service's own address. For the
  // configured service it runs only when cloud_key was refused; a service without an entry is
  // tried with an empty key.
  if (use.refused) {
    const brain::KeyEntry* entry = EntryFor(keys, slot);
    use = KeyFromPage(sent, {entry ? entry->key : "", CloudBaseWith(keys, slot, "")}, to);
  }
  return use;
}

const std::vector<SettingsPage>& SettingsPages() {
  // Built once and kept for the whole run, so references and iterators into it stay valid.
  static const std::vector<SettingsPage> pages = {
      {"brain", "Мозг и нейронки", 560},
      {"dictation", "Диктовка", 560},
      {"chips", "Команды на кнопках", 520},
      {"prompts", "Промпты нейронке", 560},
      {"view", "Вид", 460},
  };
  return pages;
}

Settings::Settings(WebUI* ui, SettingsDeps deps) : ui_(*ui), d_(ui->deps()), s_(std::move(deps)) {}

// Only names from the table open a dialog, so the page text put into the URL is one of the known
// names.
void Settings::Open(const std::string& page) {
  const auto& pages = SettingsPages();
  auto it = std::find_if(pages.begin(), pages.end(),
                         [&](const SettingsPage& p) { return page == p.name; });
  if (it == pages.end() || !s_.open_dialog) return;
  std::shared_ptr<View> view =
      s_.open_dialog(it->name, it->title, "settings.html?page=" + page, {kDialogWidth, it->height});
  if (!view || view->handlers().count("settingsGet") != 0) return;  // installed before
  Fill(view, view->handlers());
  if (s_.fill_brain_calls) s_.fill_brain_calls(view, view->handlers());
}

void Settings::Fill(const std::shared_ptr<View>& view, Handlers& h) {
  // The function for getting from a task back to the loop. Tasks can outlast this object, which is
  // why it is built from alive_ as well as the loop.
  auto later = PostWhileAlive(d_.loop, alive_);
  // The handlers are stored in the view's own table, so a shared_ptr captured in one of them would
  // keep the view alive for good.
  std::weak_ptr<View> weak = view;
  h["settingsGet"] = [this, later](const Params& p, const Reply& reply) {
    const std::string page = p.Str(0);
    if (page != "dictation") return reply(Get(page));
    // Listing the microphones may wait for the sound server.
    core::App* app = d_.app;
    // Only the listing runs in the task. Get also reads ui_ and the callbacks in s_, so it is
    // called through later.
    app->tasks()->Spawn([this, app, later, page, reply] {
      std::vector<std::string> mics = app->MicDevices();
      later([this, page, reply, mics = std::move(mics)] { reply(Get(page, mics)); });
    });
  };
  h["settingsSave"] = [this](const Params& p, const Reply& reply) {
    reply(Save(p.Str(0), p.At(1)));
  };
  // After a successful import the open dialog is sent fresh data, since the key masks and counts
  // it shows are out of date. If the view has gone by then, only the reply is made.
  h["importKeys"] = [this, weak](const Params& p, const Reply& reply) {
    std::string message;
    if (base::Error err = d_.brain->ImportKeys(p.Str(0), &message))
      return reply("Не разобрал: " + err.text());
    ui_.PushState();
    if (std::shared_ptr<View> v = weak.lock()) v->Emit("settingsRefresh", Get(v->name()));
    reply(message);
  };
  // An empty string from RemoveModel means the files are gone, and the page then gets a reply
  // without a value; a text is the reason it did not work.
  h["removeModel"] = [this](const Params&, const Reply& reply) {
    const std::string refused = RemoveModel();
    if (refused.empty()) return reply();
    reply(refused);
  };
  h["downloadDiarModel"] = [this, later](const Params&, const Reply& reply) {
    // The page reads a reply that starts with "Не скач" as a failure: every
    // failure (a cancel, another download, a damaged file) says so.
    d_.app->tasks()->Spawn([this, app = d_.app, later, reply] {
      const base::Error err = app->InstallDiarModel();
      if (err) return reply("Не скачалось: " + err.text());
      later([this] {
        ui_.LogEv("Пакет разметки говорящих скачан", "", true);
        ui_.PushState();
      });
      reply(kDiarReady);
    });
  };
  // The config snapshot, address and key are settled before the task starts, so a settings change
  // made meanwhile does not affect a question already asked.
  h["askBrain"] = [this, later](const Params& p, const Reply& reply) {
    const std::string kind = p.Str(0), model = p.Str(3), question = p.Str(4);
    const core::Config cfg = d_.app->config().Snapshot();
    const bool own = kind == "server" || kind == "pc";
    // The user's own servers have no default address: a blank one stays blank. For a cloud service
    // a blank one is replaced by CloudBase.
    const std::string base = own ? Trimmed(p.Str(1)) : CloudBase(cfg, kind, p.Str(1));
    // A mask that is not the key of this slot here asks without a key.
    const std::string key = SlotKey(cfg, kind, p.Str(2), base).key;
    auto ask = s_.ask;
    d_.app->tasks()->Spawn([this, later, reply, ask, kind, base, key, model, question] {
      brain::AskResult r;
      if (ask) {
        r = ask(kind, base, key, model, question);
      } else {
        r.err = base::Error::New("нет связи с сетью");
      }
      // A failed question is still a normal reply: the page tells the cases apart by whether it
      // holds "err" or "answer".
      base::Json out{{"ms", r.elapsed.count()}};
      if (r.err) {
        out["err"] = r.err.text();
      } else {
        out["answer"] = r.answer;
      }
      const bool ok = !r.err;
      later([this, model, ok] {
        ui_.LogEv("Вопрос модели " + model, ok ? "ответила" : "ошибка", ok);
      });
      reply(out);
    });
  };
  h["testBrains"] = [this, weak](const Params& p, const Reply& reply) {
    TestBrains(weak, p.Str(0), reply);
  };
  // An unknown service or one without a key page opens nothing, and the page still gets its reply.
  // A failure to open shows only in the status line.
  h["openKeyPage"] = [this](const Params& p, const Reply& reply) {
    // The address comes from the table, never from the page.
    if (const brain::CloudService* svc = brain::ServiceByID(p.Str(0)); svc && !svc->key_url.empty())
      if (base::Error err = d_.shell_open(svc->key_url))
        ui_.SetStatus("Страница ключа не открылась: " + err.text(), core::KindWarn);
    reply();
  };
}

// Builds the data for one page from a single snapshot, so its values belong together. The mics
// list matters only to "dictation", whose handler gathers it beforehand; importKeys calls without
// it. An unknown page gives null.
base::Json Settings::Get(const std::string& page, const std::vector<std::string>& mics) {
  const core::Config cfg = d_.app->config().Snapshot();
  if (page == "view")
    return {{"theme", cfg.theme},
            {"highContrast", cfg.high_contrast},
            {"zoom", cfg.zoom == 0 ? 100 : cfg.zoom}};
  if (page == "brain") {
    base::Json data = BrainData(cfg);
    // Null tells the page that no source of local engine data is connected.
    data["local"] = s_.local_data ? s_.local_data() : nullptr;
    return data;
  }
  if (page == "chips")
    return {{"chips", ChipsJson(cfg.chips)}, {"defaults", ChipsJson(core::BuiltinChips())}};
  if (page == "prompts")
    return {{"dictation", cfg.Prompt(false)},
            {"selection", cfg.Prompt(true)},
            {"chat", cfg.ChatPromptText()},
            {"system", cfg.prompt_system},
            {"defaultDictation", std::string(core::kBuiltinDictationPrompt)},
            {"defaultSelection", std::string(core::kBuiltinSelectionPrompt)},
            {"defaultChat", std::string(core::kBuiltinChatPrompt)}};
  if (page == "dictation") {
    core::App& app = *d_.app;
    const base::Json caption{{"opacity", cfg.caption_opacity},
                             {"height", cfg.caption_height},
                             {"font", cfg.caption_font},
                             {"color", cfg.caption_color},
                             {"idle", cfg.caption_idle},
                             {"bottom", cfg.caption_bottom},
                             {"hotkeyMods", cfg.caption_hotkey_mods},
                             {"hotkeyVk", cfg.caption_hotkey_vk},
                             {"on", d_.caption_on && d_.caption_on()}};
    return {{"modelReady", app.ModelReady()},
            {"dir", app.Dir()},
            {"asrThreads", cfg.asr_threads},
            {"liveInsert", cfg.live_insert},
            {"autoTidy", cfg.auto_tidy},
            {"hotkeyMods", cfg.hotkey_mods},
            {"hotkeyVk", cfg.hotkey_vk},
            {"hotkeyHold", cfg.hotkey_hold},
            {"hotkeyErr", ui_.hotkey_err()},
            {"autostart", s_.autostart_on && s_.autostart_on()},
            {"tray", cfg.tray},
            {"diarizeEnabled", cfg.diarize_enabled},
            {"diarModelReady", app.DiarModelReady()},
            {"micDevice", cfg.mic_device},
            {"micDevices", mics},
            {"captureSource", core::Word(cfg.capture_source)},
            {"caption", caption},
            {"captionHotkeyText", win::HotkeyText(static_cast<uint32_t>(cfg.caption_hotkey_mods),
                                                  static_cast<uint32_t>(cfg.caption_hotkey_vk))},
            {"hfToken", MaskKey(cfg.hf_token)},
            {"hasHfToken", !cfg.hf_token.empty()}};
  }
  return nullptr;
}

// Sends the question to each target in a task of its own. The page first gets the list of rows,
// then one "brainTest" event per target in whatever order they finish, and "brainTestDone" at the
// end.
void Settings::TestBrains(const std::weak_ptr<View>& view, const std::string& question,
                          const Reply& reply) {
  const std::vector<BrainTarget> targets = BrainTargets(d_.app->config().Snapshot(), question);
  base::Json list = base::Json::array();
  for (const BrainTarget& t : targets) list.push_back({{"id", t.id}, {"name", t.name}});
  // The page makes its rows from the reply: it goes before any result.
  reply(list);
  // Holds the view weakly, so a dialog closed during the test is not kept alive and the remaining
  // results are dropped.
  auto emit = [view](const std::string& name, const base::Json& payload) {
    if (std::shared_ptr<View> v = view.lock()) v->Emit(name, payload);
  };
  // With no targets there is no task to send the closing event, so it is sent here.
  if (targets.empty()) {
    emit("brainTestDone", nullptr);
    return;
  }
  // Shared by the tasks and set to the full count before the first one starts; counting up while
  // spawning could let a quick task reach the end too early.
  auto left = std::make_shared<std::atomic<size_t>>(targets.size());
  auto later = PostWhileAlive(d_.loop, alive_);
  for (const BrainTarget& t : targets) {
    d_.app->tasks()->Spawn(
        [this, t, emit, left, later, chat = s_.chat, local = s_.local_base, clock = d_.clock] {
          const auto start = clock->Now();
          brain::ChatResult r;
          // A copy, because a local target has its address written into it by local(&args.base)
          // below.
          brain::ChatArgs args = t.args;
          // The first reason not to ask wins: a failure already known for the target, no local
          // engine, an engine that gives no address, no network function. The branch with an empty
          // body is the engine's own error, stored in r.err by the condition itself. The time an
          // engine needs to start or answer there counts towards ms.
          if (!t.fail.empty()) {
            r.err = base::Error::New(t.fail);
          } else if (t.local && !local) {
            r.err = base::Error::New("движок не подключён");
          } else if (t.local && (r.err = local(&args.base))) {
          } else if (!chat) {
            r.err = base::Error::New("нет связи с сетью");
          } else {
            r = chat(args);
          }
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
          const bool ok = !r.err;
          base::Json ev{{"id", t.id}, {"name", t.name}, {"ms", ms}, {"ok", ok}};
          if (ok) {
            ev["answer"] = std::string(base::utf8::Trim(r.answer));
          } else {
            ev["err"] = r.err.text();
          }
          emit("brainTest", ev);
          later([this, name = t.name, ok] {
            ui_.LogEv("Тест мозга: " + name, ok ? "ок" : "ошибка", ok);
          });
          // fetch_sub returns the value before the subtraction: with three targets the tasks see
          // 3, 2 and 1, and the one that sees 1 is last. Each task emits its own result before
          // this step, so the closing event follows all of them.
          if (left->fetch_sub(1) == 1) emit("brainTestDone", nullptr);
        });
  }
}

std::string Settings::RemoveModel() {
  core::App& app = *d_.app;
  // Holding the busy flag keeps an install, a transcription and an import
  // from starting while the files go.
  core::BusyGuard guard(app.flags(), core::Job::kInstall);
  // Refuses when another job holds the flag, and also during a recording, which is checked
  // separately from it.
  if (!guard || app.Recording()) return kRemoveRefused;
  // The recognizer is let go before its files are deleted; Windows, for one, does not delete files
  // that are held open in the usual way.
  app.UnloadRecognizer();
  std::error_code ec;
  // The error_code form reports failure instead of throwing, and a folder that does not exist is
  // not an error. State is pushed in either case, since a failed removal may already have deleted
  // some files.
  std::filesystem::remove_all(base::PathFromUtf8(app.ModelDir()), ec);
  ui_.PushState();
  if (ec) return "Пакет не удалился: " + win::OsErrorText(ec);
  return "";
}

// The one way this class writes the config. An error goes to ui_.SaveFailed and is not returned to
// the caller.
void Settings::Change(const std::function<void(core::Config&)>& change) {
  if (base::Error err = d_.app->config().Update(change)) ui_.SaveFailed(err);
}

// Returns an empty string when there is nothing to complain of, otherwise the text for the page. A
// page name it does not know changes no settings.
std::string Settings::Save(const std::string& page, const base::Json& p) {
  if (!p.is_object()) return kBadSettings;
  std::string reply;
  if (page == "view") {
    Change([&](core::Config& c) {
      std::string theme = c.theme;
      Take(p, "theme", &theme);
      // Any word other than the two themes is stored as empty. A payload without "theme" keeps the
      // stored one.
      c.theme = theme == "light" || theme == "dark" ? theme : "";
      Take(p, "highContrast", &c.high_contrast);
      int64_t zoom = c.zoom;
      Take(p, "zoom", &zoom);
      // Zero stands for the normal size, and Get shows it as 100. So 150 is stored as 150, while
      // 100, 40 and 400 are all stored as 0.
      c.zoom = zoom < 50 || zoom > 300 || zoom == 100 ? 0 : zoom;
    });
    ui_.ApplyLook();
  } else if (page == "brain") {
    reply = SaveBrain(p);
  } else if (page == "chips") {
    auto it = p.find("chips");
    // Without an array the stored chips stay. An array that leaves no usable chip, an empty one
    // included, brings back the built-in set.
    if (it != p.end() && it->is_array()) {
      std::vector<core::Chip> chips;
      for (const base::Json& row : *it) {
        // Twelve rows of which three lack a title or command give nine chips; twelve full rows
        // give the first ten.
        if (!row.is_object() || chips.size() == kMaxChips) continue;
        core::Chip chip;
        Take(row, "title", &chip.title);
        Take(row, "command", &chip.command);
        chip = {Trimmed(chip.title), Trimmed(chip.command)};
        if (!chip.title.empty() && !chip.command.empty()) chips.push_back(std::move(chip));
      }
      if (chips.empty()) chips = core::BuiltinChips();
      Change([&](core::Config& c) { c.chips = chips; });
    }
  } else if (page == "prompts") {
    Change([&](core::Config& c) {
      // A prompt equal to its default is kept empty: the default then
      // follows the program's.
      auto prompt = [&](const char* name, const char* builtin, std::string* out) {
        // Starts from the stored text, so a prompt the payload leaves out is kept.
        std::string text = *out;
        Take(p, name, &text);
        text = Trimmed(text);
        *out = text == Trimmed(builtin) ? "" : text;
      };
      prompt("dictation", core::kBuiltinDictationPrompt, &c.prompt_dictation);
      prompt("selection", core::kBuiltinSelectionPrompt, &c.prompt_selection);
      prompt("chat", core::kBuiltinChatPrompt, &c.prompt_chat);
      // This prompt has no built-in text to compare with, so it is only trimmed.
      Take(p, "system", &c.prompt_system);
      c.prompt_system = Trimmed(c.prompt_system);
    });
  } else if (page == "dictation") {
    reply = SaveDictation(p);
  }
  ui_.PushState();
  return reply;
}

// Works in two stages: everything is read and checked against a snapshot first, and a single
// Change then writes it all. A refusal in the first stage therefore leaves the config untouched,
// with no slot half saved.
std::string Settings::SaveBrain(const base::Json& p) {
  const core::Config cfg = d_.app->config().Snapshot();
  core::BrainMode mode = cfg.brain_mode;
  std::string mode_word;
  Take(p, "brainMode", &mode_word);
  core::Parse(mode_word, &mode);
  const base::Json& cloud = Member(p, "cloud");
  const base::Json& local = Member(p, "local");
  std::string local_model;
  Take(local, "model", &local_model);
  local_model = Trimmed(local_model);
  // Local mode needs a model from the payload or from the config; either will do.
  if (mode == core::BrainMode::kLocal && local_model.empty() && cfg.local_model.empty())
    return kLocalNeedsModel;

  std::string service = cfg.cloud_service;
  Take(cloud, "service", &service);
  service = Trimmed(service);
  // The key starts as the mask of the stored one, so a payload without a key is handled like a
  // page that sends the mask back unchanged.
  std::string cloud_base = cfg.cloud_base, cloud_key = MaskKey(cfg.cloud_key),
              cloud_model = cfg.cloud_model;
  Take(cloud, "base", &cloud_base);
  Take(cloud, "key", &cloud_key);
  Take(cloud, "model", &cloud_model);
  // The address is settled before the key, because SlotKey judges the key against the address it
  // will be sent to.
  cloud_base = CloudBase(cfg, service, cloud_base);
  const KeyUse cloud_use = SlotKey(cfg, service, cloud_key, cloud_base);
  // Pointers to members let one loop handle both own servers. The first loop fills use, base_now
  // and model_now, and the write inside Change takes them from there.
  struct Own {
    const char* name;
    std::string core::Config::*base;
    std::string core::Config::*key;
    std::string core::Config::*model;
    KeyUse use;
    std::string base_now, model_now;
  };
  Own own[] = {
      {"server",
       &core::Config::server_base,
       &core::Config::server_key,
       &core::Config::server_model,
       {},
       {},
       {}},
      {"pc", &core::Config::pc_base, &core::Config::pc_key, &core::Config::pc_model, {}, {}, {}}};
  bool refused = cloud_use.refused;
  for (Own& o : own) {
    const base::Json& j = Member(p, o.name);
    o.base_now = cfg.*o.base;
    o.model_now = cfg.*o.model;
    std::string key = MaskKey(cfg.*o.key);
    Take(j, "base", &o.base_now);
    Take(j, "key", &key);
    Take(j, "model", &o.model_now);
    o.base_now = Trimmed(o.base_now);
    o.model_now = Trimmed(o.model_now);
    o.use = SlotKey(cfg, o.name, key, o.base_now);
    // One refused key, in any slot, stops the whole save.
    refused = refused || o.use.refused;
  }
  if (refused) return kKeyAddressChanged;

  std::string backend_word;
  Take(local, "backend", &backend_word);
  Change([&](core::Config& c) {
    c.brain_mode = mode;
    c.cloud_service = service;
    c.cloud_base = cloud_base;
    c.cloud_key = cloud_use.key;
    c.cloud_model = Trimmed(cloud_model);
    // A blank model does not erase the stored one, on which the local mode check above may have
    // relied.
    if (!local_model.empty()) c.local_model = local_model;
    core::Parse(backend_word, &c.backend);
    for (const Own& o : own) {
      c.*o.base = o.base_now;
      c.*o.key = o.use.key;
      c.*o.model = o.model_now;
    }
  });
  // The engine is of use only in local mode, so it is stopped after a save in any other.
  if (mode != core::BrainMode::kLocal && s_.stop_engine) s_.stop_engine();
  ui_.SetStatus("Настройки мозга сохранены", core::KindOK);
  return "";
}

// Checks the token before writing anything, then saves, then applies what lives outside the
// config: the recognizer, autostart, the hotkey and the caption. A failure in autostart is shown
// in the status line and does not undo the save.
std::string Settings::SaveDictation(const base::Json& p) {
  const core::Config cfg = d_.app->config().Snapshot();
  int64_t threads = cfg.asr_threads;
  Take(p, "asrThreads", &threads);
  // 0 becomes 1 and 64 becomes 32.
  threads = std::clamp<int64_t>(threads, 1, kMaxThreads);
  std::string hf = MaskKey(cfg.hf_token);
  Take(p, "hfToken", &hf);
  // This token has no address of its own, so both addresses are given as empty and equal.
  const KeyUse hf_use = KeyFromPage(hf, {cfg.hf_token, ""}, "");
  if (hf_use.refused) return kKeyAddressChanged;

  Change([&](core::Config& c) {
    Take(p, "liveInsert", &c.live_insert);
    Take(p, "autoTidy", &c.auto_tidy);
    Take(p, "tray", &c.tray);
    Take(p, "diarizeEnabled", &c.diarize_enabled);
    Take(p, "micDevice", &c.mic_device);
    Take(p, "hotkeyHold", &c.hotkey_hold);
    // A source that is absent stays as stored, while one that is present but does not parse
    // becomes the microphone.
    if (p.contains("captureSource")) {
      std::string word;
      Take(p, "captureSource", &word);
      core::CaptureSource source = core::CaptureSource::kMic;
      c.capture_source = core::Parse(word, &source) ? source : core::CaptureSource::kMic;
    }
    int64_t mods = 0, vk = 0;
    Take(p, "hotkeyMods", &mods);
    Take(p, "hotkeyVk", &vk);
    // A hotkey is taken only as a pair. With mods 2 and vk 0 the stored hotkey stays whole, rather
    // than mixing a new half with an old one.
    if (mods != 0 && vk != 0) c.hotkey_mods = mods, c.hotkey_vk = vk;
    c.asr_threads = threads;
    c.hf_token = hf_use.key;
    const base::Json& cap = Member(p, "caption");
    int64_t opacity = 0;
    Take(cap, "opacity", &opacity);
    // Opacity decides for the whole caption section: when it is absent or 0, the other caption
    // members are ignored too.
    if (opacity != 0) {
      c.caption_opacity = opacity;
      Take(cap, "height", &c.caption_height);
      Take(cap, "font", &c.caption_font);
      Take(cap, "color", &c.caption_color);
      Take(cap, "idle", &c.caption_idle);
      Take(cap, "bottom", &c.caption_bottom);
      int64_t cmods = 0, cvk = 0;
      Take(cap, "hotkeyMods", &cmods);
      Take(cap, "hotkeyVk", &cvk);
      if (cmods != 0 && cvk != 0) c.caption_hotkey_mods = cmods, c.caption_hotkey_vk = cvk;
      // Runs after all the caption members are in, so the values from the page are brought into
      // range before they are stored.
      c.ClampCaption();
    }
  });
  if (threads != cfg.asr_threads) {
    // Running recognitions keep the networks they hold; the next one loads
    // with the new count.
    core::App* app = d_.app;
    // Dropped here and loaded again in a task, so the wait for loading falls neither on this call
    // nor on the next dictation. Without a ready model there is nothing to load.
    app->UnloadRecognizer();
    if (app->ModelReady())
      app->tasks()->Spawn([app] {
        std::shared_ptr<core::SpeechRecognizer> rec;
        (void)app->EnsureRecognizer(&rec);
      });
  }
  // A payload without "autostart" sets the current state again. Where no setter is connected, only
  // asking to turn it on is an error.
  bool autostart = s_.autostart_on && s_.autostart_on();
  Take(p, "autostart", &autostart);
  base::Error err = s_.set_autostart ? s_.set_autostart(autostart)
                    : autostart      ? base::Error::New("недоступен")
                                     : base::Error();
  if (err) ui_.SetStatus("Автозапуск: " + err.text(), core::KindWarn);
  // Comes before hotkey_err is read below, so that the error belongs to the hotkey just saved.
  ui_.RegisterHotkey();
  if (d_.caption_apply) d_.caption_apply();
  // A new snapshot, since cfg was taken before the change and still holds the old hotkey.
  const core::Config now = d_.app->config().Snapshot();
  // The success text is held back after an autostart error, whose warning it would replace, and
  // after a hotkey error.
  if (!err && ui_.hotkey_err().empty())
    ui_.SetStatus("Настройки сохранены. Горячая клавиша: " +
                      win::HotkeyText(static_cast<uint32_t>(now.hotkey_mods),
                                      static_cast<uint32_t>(now.hotkey_vk)),
                  core::KindOK);
  return "";
}

}  // namespace host
