// The engine folder ("brain" in the data directory) and the model files in
// it: which models are on disk, and downloading one by catalogue id or by
// address.
//
//   <dir>/bin/                the engine (llama-server[.exe] and its libraries)
//   <dir>/models/<file>.gguf  the models; "<file>.gguf.part" while downloading
//   <dir>/models-catalog.json the catalogue last fetched (catalog.h)
//
// AddModel runs on the caller's background task and blocks; the settings
// window runs one download at a time. Everything else only reads the disk
// and is safe from any thread.
//
//   localllm::ModelDeps deps{dir, net, log};
//   localllm::Model m;
//   if (auto err = localllm::AddModel(deps, catalog.Models(), "qwen3-4b", &cancel, bar, &m)) ...
#ifndef SLOGAR_LOCALLLM_MODELS_H_
#define SLOGAR_LOCALLLM_MODELS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "localllm/catalog.h"
#include "setup/download.h"

namespace localllm {

inline constexpr std::string_view kBinDir = "bin";
inline constexpr std::string_view kModelsDir = "models";

// `name` (a relative path of the folder's names above) inside `dir`.
std::string InFolder(const std::string& dir, std::string_view name);
// models/<file> under `dir`.
std::string ModelPath(const std::string& dir, const Model& model);
// The model's file is there and not empty.
bool HasModel(const std::string& dir, const Model& model);

// The catalogue's entries whose file is on disk, in catalogue order; then
// every other ".gguf" file of the models folder (any case; not ".part"
// files) by name, as a model with ID = the name without ".gguf" and
// Name = File = the name.
std::vector<Model> Installed(const std::string& dir, const std::vector<Model>& catalog);
// The installed model with that id.
std::optional<Model> InstalledByID(const std::string& dir, const std::vector<Model>& catalog,
                                   std::string_view id);

// The model that `text` names: an address (anything with "://") whose last
// path element before "?" or "#" is a model file name, or a catalogue id.
// An address must be https (plain http only to this computer): "адрес
// модели должен начинаться с https://"; a bad file name: "по адресу должен
// лежать файл .gguf, а не «%s»"; an unknown id: "в каталоге нет «%s»". An
// address whose file is a catalogue entry's file gives that entry (so the
// id agrees with Installed), downloaded from the address given.
base::Error ResolveModel(const std::vector<Model>& catalog, std::string_view text, Model* out);

struct ModelDeps {
  std::string dir;  // the engine folder
  setup::Net net;
  std::function<void(const std::string&)> log{};  // may be empty
};

// ResolveModel, then, unless the file is already on disk, downloads it into
// models/ (log "Скачиваю %s (%s)…" and "   ✓ %s готова"). A 404 fails with
// "файла нет по адресу %s — ссылка устарела, найдите модель на
// huggingface.co и вставьте адрес .gguf"; other download errors come back
// unchanged (kErrCancelled by identity).
base::Error AddModel(const ModelDeps& deps, const std::vector<Model>& catalog,
                     std::string_view text, setup::Cancel cancel, const setup::Progress& progress,
                     Model* out);

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_MODELS_H_
