// The catalogue of recommended models: thirteen entries built in, replaced
// by the list last fetched from the program's site ("models-catalog.json"
// in the engine folder, kept exactly as received).
//
// A catalogue is a JSON object whose `models` is an array of Model objects;
// other members (`_comment`, an entry's `tier`) are ignored. An entry
// survives only with a non-empty `id`, a `file` that ValidModelFileName
// accepts, a `url` that begins with "https://" and no member of a wrong
// type. The site's address is the setting `site_base` with the path
// "/slogar/models.json".
//
// Thread rule: a Catalog is thread-safe (one lock over its list, never held
// across the network). The free functions are pure.
//
//   localllm::Catalog catalog(brain_dir);
//   int count = 0;
//   if (auto err = catalog.Refresh(net, localllm::CatalogAddress(cfg.site_base), &count)) ...
//   std::optional<localllm::Model> m = catalog.ByID("qwen3-4b");
#ifndef SLOGAR_LOCALLLM_CATALOG_H_
#define SLOGAR_LOCALLLM_CATALOG_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "win/http.h"

namespace localllm {

// One model: a catalogue entry or a file in the models folder. JSON names
// as in the catalogue file.
struct Model {
  std::string id;           // `id`; the setting `local_model`
  std::string name;         // `name`
  std::string vendor;       // `vendor`
  std::string about;        // `about`: one Russian line
  std::string file;         // `file`: its name in the models folder
  std::string url;          // `url`: where it is downloaded from
  double size_gb = 0;       // `size_gb`: download size
  double ram_gb = 0;        // `ram_gb`: memory with the engine and an 8K context
  std::string speed;        // `speed`: "быстрая", "средняя" or "медленная"
  bool is_default = false;  // `default`: the catalogue's suggestion
  bool operator==(const Model&) const = default;
};

inline constexpr std::string_view kCatalogFile = "models-catalog.json";
inline constexpr std::string_view kCatalogPath = "/slogar/models.json";
// Most bytes of a catalogue read from the site.
inline constexpr int64_t kCatalogLimit = 1 << 20;

inline const base::Error kErrNoSiteBase = base::Error::New("адрес сайта программы не задан");

// A model file name: one safe path element (setup::SafeElements), no
// leading dot, at most 200 bytes, ending in ".gguf" (any case). The name is
// taken as it stands: nothing is decoded.
bool ValidModelFileName(std::string_view name);

// The surviving entries of a catalogue text, in order; none for text that
// is no catalogue.
std::vector<Model> ParseCatalog(std::string_view text);
// The built-in catalogue.
const std::vector<Model>& EmbeddedCatalog();

// `site_base` (trailing "/" dropped) + kCatalogPath; empty for an empty base.
std::string CatalogAddress(std::string_view site_base);

class Catalog {
 public:
  // The built-in list, replaced by dir/models-catalog.json when that file
  // gives at least one entry.
  explicit Catalog(std::string dir);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  std::vector<Model> Models() const;
  std::optional<Model> ByID(std::string_view id) const;

  // GETs `address` (https, or http to this computer; 15 s): a status other
  // than 200 fails with "сайт ответил %d"; more than kCatalogLimit bytes or
  // no surviving entry with "в каталоге на сайте нет моделей". Otherwise
  // the body goes unchanged to models-catalog.json (0644), replaces the
  // list, and `*count` is its length. An empty address: kErrNoSiteBase.
  // On failure the list and the file stay as they were.
  base::Error Refresh(win::Http& http, const std::string& address, int* count);

 private:
  const std::string dir_;
  mutable std::mutex mu_;
  std::vector<Model> models_;  // guarded by mu_
};

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_CATALOG_H_
