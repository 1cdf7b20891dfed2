// Config: the settings record, its defaults and its file config.json.
//
// Config is a plain value. The application keeps one inside a ConfigStore
// (config_store.h), which guards it with a lock and protects the access keys
// before anything reaches the disk; the functions here know nothing of locks
// or secrets and write the record exactly as it is.
//
//   core::Config cfg = core::LoadConfig(dir);      // defaults, file, fix-ups
//   cfg.caption_font = 200;
//   cfg.ClampCaption();                             // 120
//   base::Error err = core::Save(cfg, dir);         // dir/config.json, 0600
//
// Loading never fails: a missing file gives the defaults; a damaged one keeps
// every member that could be read (a copy of it is left as config.json.bad);
// bad values are skipped or clamped. Thread-compatible.
#ifndef SLOGAR_CORE_CONFIG_H_
#define SLOGAR_CORE_CONFIG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace core {

// A quick brain command shown as a button.
struct Chip {
  std::string title;
  std::string command;
  bool operator==(const Chip&) const = default;
};

// One model of a cloud service as the settings page sees it. JSON names:
// id, name, about, context, maxOut, price, free, tags, owner, recommended,
// pick; empty texts, zero numbers and empty tags are left out.
struct ModelInfo {
  std::string id;
  std::string name;  // only when it differs from the id
  std::string about;
  int64_t context = 0;  // tokens
  int64_t max_out = 0;  // tokens
  std::string price;    // a Russian price note
  bool free = false;
  std::vector<std::string> tags;
  std::string owner;
  bool recommended = false;
  std::string pick;
  bool operator==(const ModelInfo&) const = default;
};

base::OrderedJson ModelInfoToJson(const ModelInfo& m);
// Reads what it can: members of a wrong type are left empty.
ModelInfo ModelInfoFromJson(const base::Json& j);

// A saved window placement; `max` is left out of the file when false.
struct WinPlace {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  bool max = false;
  bool operator==(const WinPlace&) const = default;
};

// The ONNX Runtime project's public release downloads.
inline constexpr const char* kDefaultOrtBase = "https://github.com";

// The built-in chips; the first one is also the automatic tidy command.
const std::vector<Chip>& BuiltinChips();
extern const char kBuiltinDictationPrompt[];
extern const char kBuiltinSelectionPrompt[];
extern const char kBuiltinChatPrompt[];

// The settings that pick one of a few choices. config.json and the pages
// hold them as words; only the functions below turn words into choices and
// back.
enum class Mode { kDictation, kDictaphone, kChat };  // "dictation", "dictaphone", "chat"
enum class BrainMode {
  kOff,
  kCloud,
  kLocal,
  kServer,
  kPc
};                                                  // "off", "cloud", "local", "server", "pc"
enum class CaptureSource { kMic, kSystem, kBoth };  // "", "system", "both"
enum class Backend { kCpu, kCuda, kVulkan };        // "cpu", "cuda", "vulkan"

// The word that stands for a choice in config.json and on the pages.
std::string_view Word(Mode v);
std::string_view Word(BrainMode v);
std::string_view Word(CaptureSource v);
std::string_view Word(Backend v);
// The choice that `word` stands for; false (and *out unchanged) for any
// other word.
bool Parse(std::string_view word, Mode* out);
bool Parse(std::string_view word, BrainMode* out);
bool Parse(std::string_view word, CaptureSource* out);
bool Parse(std::string_view word, Backend* out);

// The source records the sound the computer plays (alone or mixed in).
inline bool HasSystemSound(CaptureSource s) { return s != CaptureSource::kMic; }

// The settings record. Members are in the order of config.json and carry
// its key names. Access keys (pc_key, server_key, cloud_key, cloud_keys,
// hf_token) are plain text here; ConfigStore protects them at rest.
struct Config {
  Mode mode = Mode::kDictation;
  BrainMode brain_mode = BrainMode::kOff;
  std::string local_model;
  Backend backend = Backend::kCpu;
  std::string pc_base;
  std::string pc_key;
  std::string pc_model;
  std::string server_base;
  std::string server_key;
  std::string server_model;
  std::string cloud_service = "gemini";
  std::string cloud_base;
  std::string cloud_key;
  std::string cloud_model;
  std::string cloud_keys;
  std::map<std::string, std::vector<ModelInfo>> cloud_lists;  // by service id
  int64_t asr_threads = 2;
  int64_t llm_threads = 2;
  bool live_insert = true;
  bool auto_tidy = false;
  std::vector<Chip> chips = BuiltinChips();
  std::string prompt_dictation;
  std::string prompt_selection;
  std::string prompt_chat;
  std::string prompt_system;
  bool diarize_enabled = false;
  bool diar_fast = false;  // speaker labels from chunks 2 s apart instead of 1 s
  bool debug_raw = false;
  std::string mic_device;
  CaptureSource capture_source = CaptureSource::kMic;
  std::string theme;  // "", "light", "dark"
  bool on_top = false;
  bool high_contrast = false;
  int64_t zoom = 0;  // percent; 0 means 100
  bool no_word_com = false;
  bool word_review = false;
  bool doc_context_cloud = false;
  std::map<std::string, WinPlace> windows;  // by window kind
  std::map<std::string, std::string> prefs;
  int64_t hotkey_mods = 2;  // 1 Alt, 2 Ctrl, 4 Shift, 8 Win
  int64_t hotkey_vk = 32;
  // Hold-to-talk: the dictation hotkey records while it is held, and the
  // text goes in at its release.
  bool hotkey_hold = false;
  bool tray = true;
  bool start_hidden = false;
  int64_t caption_opacity = 75;  // percent, 10-100
  int64_t caption_height = 120;  // 40-600
  int64_t caption_font = 32;     // 10-120
  std::string caption_color = "#ffffff";
  std::string caption_idle = "Говорите…";
  bool caption_bottom = false;
  int64_t caption_hotkey_mods = 3;
  int64_t caption_hotkey_vk = 80;
  // Where packages are downloaded from (not on the settings page). An empty
  // base means "install from a file".
  std::string ort_base = kDefaultOrtBase;  // the ONNX Runtime project's releases
  std::string model_base;                  // the speech-model archive
  std::string diar_base;                   // the diarization files
  // The program's web site (the model catalogue, updates); empty: not set.
  std::string site_base;
  // The Hugging Face access token for the gated speaker-model files; sent
  // only to the hub, never along a redirect elsewhere.
  std::string hf_token;

  // The selection prompt when `selection`, else the dictation prompt: the
  // stored text exactly when not empty, else the built-in one.
  std::string Prompt(bool selection) const;
  // prompt_chat when not empty, else the built-in chat prompt.
  std::string ChatPromptText() const;
  // Keeps `models` as the list of `service`; nothing happens when either is
  // empty. Does not save.
  void RememberModels(const std::string& service, std::vector<ModelInfo> models);
  // Brings the caption opacity, height, font and colour into range.
  void ClampCaption();

  bool operator==(const Config&) const = default;
};

// Threads for `processors` logical processors: half of them, 2 to 8.
int64_t DefaultThreads(int processors);
// The defaults, with both thread counts from `processors`.
Config DefaultConfig(int processors);

// Defaults overlaid by dir/config.json, then fixed up (thread counts below 1
// become the default too). Keys stay as the file holds them; a choice the
// file names with an unknown word keeps its default.
Config LoadConfig(const std::string& dir, int processors);
Config LoadConfig(const std::string& dir);  // this machine's processors

// The file's text: keys in record order, maps sorted, one blank per level.
std::string EncodeConfig(const Config& cfg);
// Overlays what it can read of `text` on `*cfg` and answers whether all of it
// was taken (false: not JSON, cut short, or a member of a wrong type).
bool DecodeConfig(std::string_view text, Config* cfg);
// The load-time fix-ups: built-in chips for an empty list, default hotkeys
// for unset ones, then ClampCaption.
void FixUp(Config* cfg);

// Writes dir/config.json atomically with mode 0600, creating dir (0700).
base::Error Save(const Config& cfg, const std::string& dir);

// `text` without blanks at its ends when it is "#" and six hexadecimal
// digits (then in lower case), else `fallback`.
std::string NormColor(std::string_view text, std::string_view fallback);
// The end of `text` for the caption window: at most `n` characters, starting
// at a word, after "…"; the whole trimmed text when it is short enough.
std::string CaptionTail(std::string_view text, int64_t n);

}  // namespace core

#endif  // SLOGAR_CORE_CONFIG_H_
