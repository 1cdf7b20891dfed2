/*
 * Keeps the list of models offered for download. A Catalog starts from the list built into the
 * program, replaces it with the copy cached in its folder when that holds usable entries, and can
 * later be renewed from the site by Refresh. Both JSON sources go through ParseCatalog, which
 * drops bad entries one by one, and an empty result never replaces the current list. The mutex
 * guards the list in memory; Refresh does its network and disk work before taking it.
 */
#include "localllm/catalog.h"

#include <chrono>

#include "base/json.h"
#include "base/utf8.h"
#include "localllm/fetch.h"
#include "setup/archive.h"
#include "setup/download.h"
#include "win/files.h"

namespace localllm {
namespace {

constexpr std::string_view kHubResolve = "https://huggingface.co/";

Model Hub(std::string id, std::string name, std::string vendor, std::string file,
          std::string_view repo, double size_gb, double ram_gb, std::string speed,
          std::string about) {
  Model m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.vendor = std::move(vendor);
  m.about = std::move(about);
  // The address is put together before the next step moves `file` away; in the reverse order it
  // would lose its last part. Repository "a/b" and file "c.gguf" give a path ending in
  // "a/b/resolve/main/c.gguf".
  m.url = std::string(kHubResolve) + std::string(repo) + "/resolve/main/" + file;
  m.file = std::move(file);
  m.size_gb = size_gb;
  m.ram_gb = ram_gb;
  m.speed = std::move(speed);
  return m;
}

std::vector<Model> MakeEmbedded() {
  std::vector<Model> c = {
      Hub("gigachat3.1-10b", "GigaChat 3.1 10B-A1.8B", "Сбер", "GigaChat3.1-10B-A1.8B-q4_K_M.gguf",
          "ai-sage/GigaChat3.1-10B-A1.8B-GGUF", 6.5, 12, "быстрая",
          "Родной русский, лучше всех правит русский текст. Быстрая: из 10 млрд параметров на "
          "каждое слово работают 1,8. По умолчанию."),
      Hub("gigachat-20b-a3b", "GigaChat 20B-A3B", "Сбер", "GigaChat-20B-A3B-instruct-q4_K_M.gguf",
          "ai-sage/GigaChat-20B-A3B-instruct-GGUF", 12.5, 20, "быстрая",
          "Старшая GigaChat: умнее, тоже быстрая (3 млрд активных). Для 32 ГБ — лучший русский."),
      Hub("yandexgpt-5-lite-8b", "YandexGPT 5 Lite 8B", "Яндекс",
          "YandexGPT-5-Lite-8B-instruct-Q4_K_M.gguf", "yandex/YandexGPT-5-Lite-8B-instruct-GGUF",
          5.0, 10, "средняя", "Родной русский. Хороша для делового стиля, писем и правки."),
      Hub("t-pro-2.0-32b", "T-pro 2.0 32B", "Т-Банк", "T-pro-it-2.0-Q4_K_M.gguf",
          "t-tech/T-pro-it-2.0-GGUF", 19.8, 26, "медленная",
          "Сильная русская модель на базе Qwen3-32B. Качество высокое, но на процессоре медленно "
          "— для видеокарты от 24 ГБ или терпеливых."),
      Hub("vikhr-nemo-12b", "Vikhr Nemo 12B", "Vikhr (Mistral Nemo, дообучена на русском)",
          "Vikhr-Nemo-12B-Instruct-R-21-09-24-Q4_K_M.gguf",
          "bartowski/Vikhr-Nemo-12B-Instruct-R-21-09-24-GGUF", 7.5, 14, "средняя",
          "Русская дообучка Mistral Nemo. Хорошо держит стиль автора."),
      Hub("qwen3-4b", "Qwen3-4B Instruct", "Alibaba", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
          "unsloth/Qwen3-4B-Instruct-2507-GGUF", 2.5, 6, "быстрая",
          "Лёгкая и аккуратная; та же, что в браузере, но здесь в полной точности и быстрее."),
      Hub("qwen3-8b", "Qwen3-8B", "Alibaba", "Qwen3-8B-Q4_K_M.gguf", "unsloth/Qwen3-8B-GGUF", 5.0,
          10, "средняя",
          "Заметно умнее 4B, русский хороший. Умеет думать вслух — Слогарь это выключает."),
      Hub("qwen3-14b", "Qwen3-14B", "Alibaba", "Qwen3-14B-Q4_K_M.gguf", "unsloth/Qwen3-14B-GGUF",
          9.0, 16, "медленная",
          "Лучшее качество среди плотных Qwen для 32 ГБ. На процессоре медленнее GigaChat раза в "
          "три."),
      Hub("qwen3-30b-a3b", "Qwen3-30B-A3B Instruct", "Alibaba",
          "Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf", "unsloth/Qwen3-30B-A3B-Instruct-2507-GGUF",
          18.6, 24, "быстрая",
          "Ум 30-миллиардной при скорости 3-миллиардной (MoE). Отличный выбор для 32 ГБ: быстро и "
          "умно."),
      Hub("gemma3-4b", "Gemma 3 4B", "Google", "gemma-3-4b-it-Q4_K_M.gguf",
          "unsloth/gemma-3-4b-it-GGUF", 2.5, 6, "быстрая",
          "Лёгкая многоязычная. Для слабых машин и ноутбуков."),
      Hub("gemma3-12b", "Gemma 3 12B", "Google", "gemma-3-12b-it-Q4_K_M.gguf",
          "unsloth/gemma-3-12b-it-GGUF", 7.3, 14, "средняя",
          "Многоязычная, русский приличный. Сильна в переводе."),
      Hub("gemma3-27b", "Gemma 3 27B", "Google", "gemma-3-27b-it-Q4_K_M.gguf",
          "unsloth/gemma-3-27b-it-GGUF", 16.5, 22, "медленная",
          "Старшая Gemma: перевод и стиль на уровне облачных. Медленная на процессоре."),
      Hub("mistral-small-3.2-24b", "Mistral Small 3.2 24B", "Mistral",
          "Mistral-Small-3.2-24B-Instruct-2506-Q4_K_M.gguf",
          "unsloth/Mistral-Small-3.2-24B-Instruct-2506-GGUF", 14.3, 20, "медленная",
          "Европейская, хорошо редактирует и переводит, русский уверенный. Медленная на "
          "процессоре."),
  };
  // The default is whichever entry stands first, so putting another model at the top of the list
  // changes the default too.
  c.front().is_default = true;
  return c;
}

// Reads the member `key` into *out when present; false for a wrong type.
bool Text(const base::Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  // A null counts as absent: *out keeps its value and the result is still true. Whether the field
  // was required is decided later, in ReadEntry.
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool Number(const base::Json& j, const char* key, double* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  // Integers and fractions both pass, so 5 and 5.0 read alike, while the string "5" is refused.
  if (!it->is_number()) return false;
  *out = it->get<double>();
  return true;
}

bool Flag(const base::Json& j, const char* key, bool* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  // Only a JSON true or false is accepted; 1 or "true" makes ReadEntry drop the whole entry.
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

std::optional<Model> ReadEntry(const base::Json& j) {
  if (!j.is_object()) return std::nullopt;
  Model m;
  // The chain stops at the first member of a wrong type. The model may then be half filled, which
  // does no harm because it is discarded below.
  const bool typed = Text(j, "id", &m.id) && Text(j, "name", &m.name) &&
                     Text(j, "vendor", &m.vendor) && Text(j, "about", &m.about) &&
                     Text(j, "file", &m.file) && Text(j, "url", &m.url) &&
                     Number(j, "size_gb", &m.size_gb) && Number(j, "ram_gb", &m.ram_gb) &&
                     Text(j, "speed", &m.speed) && Flag(j, "default", &m.is_default);
  if (!typed || m.id.empty() || !ValidModelFileName(m.file) || !m.url.starts_with("https://"))
    return std::nullopt;
  return m;
}

}  // namespace

bool ValidModelFileName(std::string_view name) {
  constexpr std::string_view kExt = ".gguf";
  // The length is counted in bytes. Requiring more than the five bytes of the extension refuses a
  // bare ".gguf" and keeps the subtraction in the next check from wrapping around.
  if (name.size() > 200 || name.size() <= kExt.size() || name.front() == '.') return false;
  // Only the ending is compared without regard to case: "Model.GGUF" passes, "model.gguf.part"
  // doesn't.
  if (base::utf8::Lower(name.substr(name.size() - kExt.size())) != kExt) return false;
  auto elements = setup::SafeElements(name);
  // The name must be exactly one path element, since a model file is named without folders. A name
  // that SafeElements gives no result for is refused as well.
  return elements && elements->size() == 1;
}

std::vector<Model> ParseCatalog(std::string_view text) {
  std::vector<Model> out;
  std::optional<base::Json> doc = base::Parse(text);
  // Unreadable text, a root that isn't an object and a missing "models" array all give an empty
  // list. Callers therefore treat empty as "no catalog" and can't tell the cases apart.
  if (!doc || !doc->is_object()) return out;
  auto models = doc->find("models");
  if (models == doc->end() || !models->is_array()) return out;
  for (const base::Json& entry : *models) {
    // A bad entry doesn't spoil its neighbours: of three entries with one lacking an id, two
    // remain, in their order. Repeated ids are kept.
    if (std::optional<Model> m = ReadEntry(entry)) out.push_back(std::move(*m));
  }
  return out;
}

const std::vector<Model>& EmbeddedCatalog() {
  // Built on the first call, once even when several threads arrive together, so the returned
  // reference can be shared without a lock.
  static const std::vector<Model> catalog = MakeEmbedded();
  return catalog;
}

std::string CatalogAddress(std::string_view site_base) {
  std::string_view base = base::utf8::Trim(site_base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // An address of only blanks or slashes ends up empty, and Refresh answers an empty address with
  // kErrNoSiteBase. Trailing slashes are cut first so that one or several make no difference to
  // the result.
  if (base.empty()) return {};
  return std::string(base) + std::string(kCatalogPath);
}

Catalog::Catalog(std::string dir) : dir_(std::move(dir)), models_(EmbeddedCatalog()) {
  std::string text;
  if (win::ReadFile(dir_ + "/" + std::string(kCatalogFile), &text).ok()) {
    std::vector<Model> cached = ParseCatalog(text);
    // A missing, damaged or empty cache leaves the built-in list in place and reports no error. No
    // lock is needed, as no other thread can know the object yet.
    if (!cached.empty()) models_ = std::move(cached);
  }
}

std::vector<Model> Catalog::Models() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, made under the lock, so the caller can walk it while Refresh replaces the
  // list.
  return models_;
}

std::optional<Model> Catalog::ByID(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Model& m : models_) {
    // With repeated ids the first entry wins. The result is a copy and stays valid after a
    // refresh.
    if (m.id == id) return m;
  }
  return std::nullopt;
}

// Any error leaves both the list in memory and *count as they were; *count is written only on
// success.
base::Error Catalog::Refresh(win::Http& http, const std::string& address, int* count) {
  if (address.empty()) return kErrNoSiteBase;
  if (base::Error err = setup::CheckAddress(address)) return err;
  win::HttpRequest req;
  req.url = address;
  req.timeout = std::chrono::seconds(15);
  req.redirects = win::Redirects::kHttpsOnly;
  Fetched got;
  if (base::Error err = Fetch(http, req, kCatalogLimit, &got)) return err;
  if (got.status != 200) return base::Error::New("сайт ответил " + std::to_string(got.status));
  // When `over` is set the body isn't parsed at all. The empty list then leads to the same error
  // as a catalog without usable models, before anything reaches the disk.
  std::vector<Model> models = got.over ? std::vector<Model>() : ParseCatalog(got.body);
  if (models.empty()) return base::Error::New("в каталоге на сайте нет моделей");
  if (base::Error err = win::MakeDirs(dir_, 0755)) return err;
  // The received text is stored as it came, not the parsed models, so the constructor filters it
  // again at the next start. Writing comes before the swap: if it fails, the old list stays in
  // use.
  if (base::Error err =
          win::WriteFileAtomic(dir_ + "/" + std::string(kCatalogFile), got.body, 0644))
    return err;
  // Locked only for the swap, so Models and ByID don't wait for the download. The count is taken
  // from models_ because `models` has been moved from.
  std::lock_guard<std::mutex> lock(mu_);
  models_ = std::move(models);
  *count = static_cast<int>(models_.size());
  return {};
}

}  // namespace localllm
