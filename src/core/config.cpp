/*
 * Turns the Config record into JSON text and back, and brings loaded values into range. Members
 * lists the stored fields with their keys; EncodeConfig and DecodeConfig both walk it, and
 * overloads of Write and Read pick the conversion by the field's type. LoadConfig starts from
 * DefaultConfig, lets DecodeConfig overwrite what the file supplies, then runs FixUp, so a missing
 * or damaged file still gives a usable record. Save writes the record as it stands, without
 * clamping.
 */
#include "core/config.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/utf8.h"
#include "core/config_layout.h"
#include "win/files.h"
#include "win/system.h"

namespace core {
namespace {

using base::Json;
using base::OrderedJson;

// The words of each choice, in the order of its enum.
constexpr std::string_view kModeWords[] = {"dictation", "dictaphone", "chat"};
constexpr std::string_view kBrainModeWords[] = {"off", "cloud", "local", "server", "pc"};
// The first source is stored as an empty text, so a word such as "mic" is not found here and
// leaves the caller's value alone.
constexpr std::string_view kCaptureSourceWords[] = {"", "system", "both"};
constexpr std::string_view kBackendWords[] = {"cpu", "cuda", "vulkan"};

template <typename E, size_t N>
std::string_view WordIn(const std::string_view (&words)[N], E v) {
  // A negative value wraps to a huge index, so the one comparison below catches it too.
  const auto i = static_cast<size_t>(v);
  return i < N ? words[i] : std::string_view();
}

// Matches byte for byte; on an unknown word *out is left untouched, which the callers use to keep
// a default.
template <typename E, size_t N>
bool ParseIn(const std::string_view (&words)[N], std::string_view word, E* out) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == word) {
      *out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// Every member of the record with its key, in file order.
template <typename C, typename Visit>
void Members(C& c, Visit&& v) {
  // C is deduced as const when encoding and as mutable when decoding. The keys are the file
  // format: under a renamed key, a stored value is no longer found. A field of a new type needs
  // both a Read and a Write overload.
  v("mode", c.mode);
  v("brain_mode", c.brain_mode);
  v("local_model", c.local_model);
  v("backend", c.backend);
  v("pc_base", c.pc_base);
  v("pc_key", c.pc_key);
  v("pc_model", c.pc_model);
  v("server_base", c.server_base);
  v("server_key", c.server_key);
  v("server_model", c.server_model);
  v("cloud_service", c.cloud_service);
  v("cloud_base", c.cloud_base);
  v("cloud_key", c.cloud_key);
  v("cloud_model", c.cloud_model);
  v("cloud_keys", c.cloud_keys);
  v("cloud_lists", c.cloud_lists);
  v("asr_threads", c.asr_threads);
  v("llm_threads", c.llm_threads);
  v("live_insert", c.live_insert);
  v("auto_tidy", c.auto_tidy);
  v("chips", c.chips);
  v("prompt_dictation", c.prompt_dictation);
  v("prompt_selection", c.prompt_selection);
  v("prompt_chat", c.prompt_chat);
  v("prompt_system", c.prompt_system);
  v("diarize_enabled", c.diarize_enabled);
  v("diar_fast", c.diar_fast);
  v("debug_raw", c.debug_raw);
  v("mic_device", c.mic_device);
  v("capture_source", c.capture_source);
  v("theme", c.theme);
  v("on_top", c.on_top);
  v("high_contrast", c.high_contrast);
  v("zoom", c.zoom);
  v("no_word_com", c.no_word_com);
  v("word_review", c.word_review);
  v("doc_context_cloud", c.doc_context_cloud);
  v("windows", c.windows);
  v("prefs", c.prefs);
  v("hotkey_mods", c.hotkey_mods);
  v("hotkey_vk", c.hotkey_vk);
  v("hotkey_hold", c.hotkey_hold);
  v("tray", c.tray);
  v("start_hidden", c.start_hidden);
  v("caption_opacity", c.caption_opacity);
  v("caption_height", c.caption_height);
  v("caption_font", c.caption_font);
  v("caption_color", c.caption_color);
  v("caption_idle", c.caption_idle);
  v("caption_bottom", c.caption_bottom);
  v("caption_hotkey_mods", c.caption_hotkey_mods);
  v("caption_hotkey_vk", c.caption_hotkey_vk);
  v("ort_base", c.ort_base);
  v("model_base", c.model_base);
  v("diar_base", c.diar_base);
  v("site_base", c.site_base);
  v("hf_token", c.hf_token);
}

// ---- reading single values: false when the value has another type --------

bool Read(const Json& j, std::string* out) {
  // The scalar overloads leave *out alone when they return false.
  if (!j.is_string()) return false;
  *out = j.get<std::string>();
  return true;
}

bool Read(const Json& j, bool* out) {
  if (!j.is_boolean()) return false;
  *out = j.get<bool>();
  return true;
}

bool Read(const Json& j, int64_t* out) {
  // The parser stores non-negative integers as unsigned and negative ones as signed, hence two
  // branches. A number with a fraction part, even 2.0, is a float and matches neither.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    *out = j.get<int64_t>();
    return true;
  }
  // Larger values would turn negative in the cast: 9223372036854775808 is refused.
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *out = static_cast<int64_t>(j.get<uint64_t>());
    return true;
  }
  return false;
}

// A choice is read from any text: an unknown word keeps what *out holds.
template <typename E>
requires std::is_enum_v<E>
bool Read(const Json& j, E* out) {
  if (!j.is_string()) return false;
  // The result of Parse is dropped on purpose of the return below: an unknown word does not count
  // as damage in DecodeConfig.
  Parse(j.get_ref<const std::string&>(), out);
  return true;
}

bool Read(const Json& j, WinPlace* out) {
  if (!j.is_object()) return false;
  // Filled apart from *out, so a missing or null member gets WinPlace's own default and not what
  // *out held before.
  WinPlace p;
  bool ok = true;
  // Read stands before `&& ok` so that one bad member does not stop the later ones from being
  // read.
  for (auto [key, field] : {std::pair{"x", &p.x}, {"y", &p.y}, {"w", &p.w}, {"h", &p.h}}) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) ok = Read(*it, field) && ok;
  }
  if (auto it = j.find("max"); it != j.end() && !it->is_null()) ok = Read(*it, &p.max) && ok;
  *out = p;
  return ok;
}

bool Read(const Json& j, Chip* out) {
  if (!j.is_object()) return false;
  Chip chip;
  // As with WinPlace, the readable members reach *out even when the result is false; a list or map
  // holding the element then drops it whole.
  bool ok = true;
  if (auto it = j.find("title"); it != j.end() && !it->is_null()) ok = Read(*it, &chip.title) && ok;
  if (auto it = j.find("command"); it != j.end() && !it->is_null()) {
    ok = Read(*it, &chip.command) && ok;
  }
  *out = chip;
  return ok;
}

bool Read(const Json& j, ModelInfo* out) {
  // Any object is accepted: ModelInfoFromJson skips members of a wrong type without reporting
  // them.
  if (!j.is_object()) return false;
  *out = ModelInfoFromJson(j);
  return true;
}

// A list keeps the elements it can read; false when any was left out.
template <typename T>
bool Read(const Json& j, std::vector<T>* out) {
  if (!j.is_array()) return false;
  // Cleared only after the type check, so a value that is not an array leaves the old list in
  // place.
  out->clear();
  bool ok = true;
  for (const Json& e : j) {
    T value;
    if (Read(e, &value)) {
      out->push_back(std::move(value));
    } else {
      ok = false;
    }
  }
  return ok;
}

// A map keeps the entries it can read; false when any was left out.
template <typename T>
bool Read(const Json& j, std::map<std::string, T>* out) {
  if (!j.is_object()) return false;
  out->clear();
  bool ok = true;
  for (const auto& [key, value] : j.items()) {
    T v;
    if (Read(value, &v)) {
      (*out)[key] = std::move(v);
    } else {
      ok = false;
    }
  }
  return ok;
}

// ---- writing ----------------------------------------------------------------

OrderedJson Write(const std::string& s) { return s; }
// A char pointer would land here, because pointer to bool beats the conversion to std::string;
// pass a std::string.
OrderedJson Write(bool b) { return b; }
OrderedJson Write(int64_t n) { return n; }
template <typename E>
requires std::is_enum_v<E> OrderedJson Write(E v) { return std::string(Word(v)); }
OrderedJson Write(const Chip& c) { return {{"title", c.title}, {"command", c.command}}; }
OrderedJson Write(const ModelInfo& m) { return ModelInfoToJson(m); }
OrderedJson Write(const WinPlace& p) {
  OrderedJson j = {{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}};
  // Left out when false; Read then keeps the default of the member.
  if (p.max) j["max"] = true;
  return j;
}
template <typename T>
OrderedJson Write(const std::vector<T>& list) {
  // Made an array explicitly: an empty list must come out as [], since a null would be read back
  // as "keep the default".
  OrderedJson j = OrderedJson::array();
  for (const T& e : list) j.push_back(Write(e));
  return j;
}
// Must stay below the list overload: a map of lists calls it, and name lookup in the template sees
// only the overloads declared above.
template <typename T>
OrderedJson Write(const std::map<std::string, T>& map) {
  OrderedJson j = OrderedJson::object();
  for (const auto& [key, value] : map) j[key] = Write(value);
  return j;
}

// Lets EncodeConfig tell maps from other fields at compile time.
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// Clamps to [lo, hi]; 0 means "unset" and gives `unset`.
void Clamp(int64_t* v, int64_t unset, int64_t lo, int64_t hi) {
  // Tested before clamping, or 0 would become `lo`. With (75, 10, 100): 0 gives 75, 5 gives 10,
  // 250 gives 100.
  if (*v == 0) {
    *v = unset;
  } else {
    *v = std::clamp(*v, lo, hi);
  }
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view Word(Mode v) { return WordIn(kModeWords, v); }
std::string_view Word(BrainMode v) { return WordIn(kBrainModeWords, v); }
std::string_view Word(CaptureSource v) { return WordIn(kCaptureSourceWords, v); }
std::string_view Word(Backend v) { return WordIn(kBackendWords, v); }
bool Parse(std::string_view word, Mode* out) { return ParseIn(kModeWords, word, out); }
bool Parse(std::string_view word, BrainMode* out) { return ParseIn(kBrainModeWords, word, out); }
bool Parse(std::string_view word, CaptureSource* out) {
  return ParseIn(kCaptureSourceWords, word, out);
}
bool Parse(std::string_view word, Backend* out) { return ParseIn(kBackendWords, word, out); }

// Tells the model that the command stands at the end of the instruction, so whoever sends this
// prompt has to append it there.
const char kBuiltinDictationPrompt[] =
    "Ты обрабатываешь надиктованный голосом текст перед вставкой. Правила: убери слова-паразиты "
    "и оговорки (э, ну, типа, вот, как бы), убери повторы и самоисправления, расставь знаки "
    "препинания, исправь очевидные ошибки распознавания. Сохраняй смысл и лексику, ничего не "
    "добавляй от себя и не комментируй. Живой тон автора сохраняй, если только команда не велит "
    "его изменить: команда важнее тона. Выполни команду пользователя: она дана в конце этой "
    "инструкции, в сам текст не входит, и упоминать её в ответе нельзя. Верни ТОЛЬКО готовый "
    "текст, без кавычек вокруг него.";
// Also relies on the command being appended at its end. Unlike the dictation prompt it asks to
// keep the paragraphs and says nothing of filler words.
const char kBuiltinSelectionPrompt[] =
    "Ты редактируешь текст, который пользователь выделил в своём документе, и выполняешь над ним "
    "команду пользователя. Сохраняй смысл и разбиение на абзацы, ничего не добавляй от себя и не "
    "комментируй. Тон и стиль сохраняй, если только команда не велит их изменить: команда "
    "важнее. Команда дана в конце этой инструкции, в сам текст не входит, и упоминать её в "
    "ответе нельзя. Верни ТОЛЬКО готовый текст, без кавычек вокруг него.";
// Refers to no command, so it is complete without an addition.
const char kBuiltinChatPrompt[] =
    "Ты — помощник в программе «Слогарь». Отвечай по-русски, кратко и по делу, без лишних "
    "вступлений. Если просят написать текст — пиши сразу готовый текст.";

// Built on the first call and shared from then on; FixUp copies it into the record, so edits there
// do not reach this list.
const std::vector<Chip>& BuiltinChips() {
  static const std::vector<Chip> chips = {
      {"Причесать",
       "причеши текст: убери слова-паразиты (вот, значит, ну, типа, как бы, короче) и повторы, "
       "поправь пунктуацию и очевидные ошибки; смысл, порядок мыслей и лексику не меняй"},
      {"Исправить ошибки",
       "исправь только орфографию, пунктуацию и ошибки распознавания; слова, порядок и стиль не "
       "меняй"},
      {"Сократить", "сократи, сохранив суть"},
      {"Собрать мысль",
       "собери мысль: из сбивчивой речи сделай связный текст в том же порядке мыслей, ничего не "
       "добавляя от себя"},
      {"Сгладить", "сгладь тон: сделай мягче и вежливее, убери резкость; смысл не меняй"},
      {"Деловой стиль",
       "перепиши в деловом стиле: нейтрально, чётко, без разговорных слов; смысл не меняй"},
      {"Перевести на английский", "переведи на английский"},
  };
  return chips;
}

// Empty texts, empty tags and zero sizes are left out; id, free and recommended are written in
// every case.
OrderedJson ModelInfoToJson(const ModelInfo& m) {
  OrderedJson j = {{"id", m.id}};
  if (!m.name.empty()) j["name"] = m.name;
  if (!m.about.empty()) j["about"] = m.about;
  if (m.context != 0) j["context"] = m.context;
  if (m.max_out != 0) j["maxOut"] = m.max_out;
  if (!m.price.empty()) j["price"] = m.price;
  j["free"] = m.free;
  if (!m.tags.empty()) j["tags"] = m.tags;
  if (!m.owner.empty()) j["owner"] = m.owner;
  j["recommended"] = m.recommended;
  if (!m.pick.empty()) j["pick"] = m.pick;
  return j;
}

ModelInfo ModelInfoFromJson(const Json& j) {
  ModelInfo m;
  if (!j.is_object()) return m;
  // The result of Read is ignored: a missing, null or wrongly typed member keeps its default, and
  // tags keep the elements that are texts.
  auto field = [&](const char* key, auto* out) {
    if (auto it = j.find(key); it != j.end()) Read(*it, out);
  };
  field("id", &m.id);
  field("name", &m.name);
  field("about", &m.about);
  field("context", &m.context);
  field("maxOut", &m.max_out);
  field("price", &m.price);
  field("free", &m.free);
  field("tags", &m.tags);
  field("owner", &m.owner);
  field("recommended", &m.recommended);
  field("pick", &m.pick);
  return m;
}

// The user's own prompt replaces the built-in one entirely; only an empty text selects the
// built-in.
std::string Config::Prompt(bool selection) const {
  const std::string& own = selection ? prompt_selection : prompt_dictation;
  if (!own.empty()) return own;
  return selection ? kBuiltinSelectionPrompt : kBuiltinDictationPrompt;
}

std::string Config::ChatPromptText() const {
  return prompt_chat.empty() ? std::string(kBuiltinChatPrompt) : prompt_chat;
}

// An empty list is ignored, so the list remembered earlier for the service survives; a non-empty
// one replaces it whole.
void Config::RememberModels(const std::string& service, std::vector<ModelInfo> models) {
  if (service.empty() || models.empty()) return;
  cloud_lists[service] = std::move(models);
}

// Zero means unset for the three numbers, while a negative one is raised to the lower bound.
// Running it again changes nothing.
void Config::ClampCaption() {
  Clamp(&caption_opacity, 75, 10, 100);
  Clamp(&caption_height, 120, 40, 600);
  Clamp(&caption_font, 32, 10, 120);
  caption_color = NormColor(caption_color, "#ffffff");
}

// Half the processors, kept within 2 to 8: 1 gives 2, 6 gives 3, 32 gives 8.
int64_t DefaultThreads(int processors) { return std::clamp(processors / 2, 2, 8); }

Config DefaultConfig(int processors) {
  Config cfg;
  cfg.asr_threads = cfg.llm_threads = DefaultThreads(processors);
  return cfg;
}

// Keys come out in the order of Members, because OrderedJson keeps insertion order.
std::string EncodeConfig(const Config& cfg) {
  OrderedJson j = OrderedJson::object();
  Members(cfg, [&](const char* key, const auto& value) {
    using T = std::decay_t<decltype(value)>;
    // Has to be decided at compile time: numbers and flags have no empty(), so a plain `if` would
    // not compile for them.
    if constexpr (IsMap<T>::value) {
      if (value.empty()) return;  // empty maps are left out
    }
    j[key] = Write(value);
  });
  return base::Dump(j, 1);
}

// *cfg must already hold the defaults, since fields the text does not mention are left alone.
// False means something was unreadable, yet what could be read is still in *cfg. Keys unknown to
// Members are ignored and do not make the result false.
bool DecodeConfig(std::string_view text, Config* cfg) {
  // A bad byte in one text must not cost the rest of the file.
  std::string clean = base::utf8::Sanitize(text);
  // Collect the top-level members as the parser finishes each one, so that a
  // file cut short keeps everything before the cut.
  std::vector<std::pair<std::string, Json>> members;
  bool top_is_object = false;
  std::string key;
  Json::parser_callback_t collect = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    // Without this an array of objects at the top would pass its elements off as members.
    if (depth == 0 && event == E::object_start) top_is_object = true;
    // Members of the top object are reported at depth 1, and a nested object or array closes at
    // the depth it was opened. Keys inside it come at depth 2 or more, so `key` still names the
    // outer member when it closes.
    if (depth != 1 || !top_is_object) return true;
    if (event == E::key) {
      key = parsed.is_string() ? parsed.get<std::string>() : std::string();
    } else if (event == E::value || event == E::object_end || event == E::array_end) {
      // Copied, because the parser goes on owning `parsed`.
      members.emplace_back(key, parsed);
    }
    return true;
  };
  // Only tells whether the text was well formed; the values come from `members`. For
  // {"theme":"dark","zo the result is discarded, but theme has been collected.
  Json whole = Json::parse(clean, collect, /*allow_exceptions=*/false);
  bool ok = !whole.is_discarded() && top_is_object;

  Members(*cfg, [&](const char* name, auto& field) {
    // The last mention of a key wins, as in the whole-file decoders.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->first != name) continue;
      if (it->second.is_null()) break;  // null keeps the default
      // Starts from the current value, so an unknown word for a choice leaves the default in
      // place.
      std::decay_t<decltype(field)> value = field;
      bool taken = Read(it->second, &value);
      // A scalar of the wrong type is skipped. Where a text field meets an array, Read has not
      // touched `value`, and the assignment changes nothing.
      if (taken || it->second.is_array() || it->second.is_object()) {
        field = std::move(value);  // lists and maps keep what could be read
      }
      ok = ok && taken;
      break;
    }
  });
  return ok;
}

void FixUp(Config* cfg) {
  // An emptied list therefore comes back as the built-in one on the next load.
  if (cfg->chips.empty()) cfg->chips = BuiltinChips();
  // Key and modifiers are replaced together, so the default key is never paired with a stored
  // modifier. Modifiers of 0 with a key set are kept.
  if (cfg->hotkey_vk == 0) {
    cfg->hotkey_mods = 2;
    cfg->hotkey_vk = 32;
  }
  // Stricter than the hotkey above: here a key without modifiers is replaced as well.
  if (cfg->caption_hotkey_vk == 0 || cfg->caption_hotkey_mods == 0) {
    cfg->caption_hotkey_mods = 3;
    cfg->caption_hotkey_vk = 80;
  }
  cfg->ClampCaption();
}

// Reports no error: with no readable file the defaults go straight to FixUp, and no copy of a bad
// file is made.
Config LoadConfig(const std::string& dir, int processors) {
  Config cfg = DefaultConfig(processors);
  std::string text;
  // DecodeConfig runs only after a successful read, and what it salvaged stays in cfg even when it
  // returns false.
  if (win::ReadFile(DataLayout(dir).ConfigFile(), &text).ok() && !DecodeConfig(text, &cfg)) {
    // The next save replaces what could not be read: keep the original.
    win::WriteFileAtomic(DataLayout(dir).BadConfigFile(), text, 0600).IgnoreError();
  }
  FixUp(&cfg);
  // No work can run on no threads.
  if (cfg.asr_threads < 1) cfg.asr_threads = DefaultThreads(processors);
  // Catches a stored 0 or negative count; no upper limit is applied to a stored one.
  if (cfg.llm_threads < 1) cfg.llm_threads = DefaultThreads(processors);
  return cfg;
}

Config LoadConfig(const std::string& dir) { return LoadConfig(dir, win::ProcessorCount()); }

// Directory and file are open to their owner alone, as the record includes service keys and a
// token. The directory has to exist before the file can be written, and its error is returned
// first.
base::Error Save(const Config& cfg, const std::string& dir) {
  if (base::Error err = win::MakeDirs(dir, 0700)) return err;
  return win::WriteFileAtomic(DataLayout(dir).ConfigFile(), EncodeConfig(cfg), 0600);
}

// Accepts # and six hex digits only: " #FFAA00 " gives "#ffaa00", while "#fff" gives the fallback,
// which is returned unchecked.
std::string NormColor(std::string_view text, std::string_view fallback) {
  std::string_view t = base::utf8::Trim(text);
  // The length is tested first, so t[0] is not read from an empty text.
  if (t.size() != 7 || t[0] != '#' || !std::all_of(t.begin() + 1, t.end(), IsHex)) {
    return std::string(fallback);
  }
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For "one two three" and n = 7 the tail is "o three"; the cut drops "o" and the result is
// "…three". The ellipsis comes on top of n.
std::string CaptionTail(std::string_view text, int64_t n) {
  std::string_view t = base::utf8::Trim(text);
  // Zero or a negative n means no limit; a text that fits comes back trimmed and without the
  // ellipsis.
  if (n <= 0 || base::utf8::Count(t) <= n) return std::string(t);
  std::string_view tail = base::utf8::Last(t, n);
  // Start at a word: drop the partial word in front of the first break.
  size_t cut = tail.find_first_of(" \r\n\t");
  // A tail with no break in it, such as the end of one long word, is kept even though it starts
  // mid-word, so the caption does not go blank.
  if (cut != std::string_view::npos && cut + 1 < tail.size()) tail.remove_prefix(cut + 1);
  return "…" + std::string(base::utf8::Trim(tail));
}

}  // namespace core
