/*
 * Maps models to files under the engine folder, lists those on disk and downloads those that are
 * not. HasModel decides from the disk alone whether a model is present, and Installed applies that
 * test first to the catalogue and then to the loose files of the folder. AddModel has ResolveModel
 * turn the user's text into a Model, then downloads to ModelPath only if HasModel says no. Nothing
 * is remembered between calls, so each answer reflects the folder at that moment.
 */
#include "localllm/models.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/path.h"
#include "base/utf8.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExt = ".gguf";
constexpr std::string_view kHubDomain = "huggingface.co";

// Cuts the last five characters whatever their case, so "Zeta.GGUF" gives "Zeta". The name must
// already have passed ValidModelFileName, as it has on each path into FromFile.
std::string Stem(std::string_view file) {
  return std::string(file.substr(0, file.size() - kExt.size()));
}

Model FromFile(std::string file) {
  Model m;
  m.id = Stem(file);
  // Copied before the next line moves `file` away; the other order would leave the name
  // unspecified.
  m.name = file;
  m.file = std::move(file);
  return m;
}

}  // namespace

std::string InFolder(const std::string& dir, std::string_view name) {
  return base::PathToUtf8(base::PathFromUtf8(dir) / base::PathFromUtf8(name));
}

std::string ModelPath(const std::string& dir, const Model& model) {
  return base::PathToUtf8(base::PathFromUtf8(dir) / base::PathFromUtf8(kModelsDir) /
                          base::PathFromUtf8(model.file));
}

bool HasModel(const std::string& dir, const Model& model) {
  // Checked before a path is built, so a catalogue entry with a bad file name counts as absent and
  // the disk is not touched.
  if (!ValidModelFileName(model.file)) return false;
  std::error_code ec;
  const fs::path p = base::PathFromUtf8(ModelPath(dir, model));
  // On failure file_size returns the largest uintmax_t, which is above zero; the closing !ec is
  // what turns that into false.
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

std::vector<Model> Installed(const std::string& dir, const std::vector<Model>& catalog) {
  std::vector<Model> out;
  std::set<std::string> listed;
  for (const Model& m : catalog) {
    // If two entries share a file, the first one wins. The set also keeps that file out of the
    // second pass below.
    if (HasModel(dir, m) && listed.insert(m.file).second) out.push_back(m);
  }
  std::vector<std::string> others;
  std::error_code ec;
  // A missing folder sets ec and the loop body never runs; an error midway ends the listing with
  // the names found so far.
  for (fs::directory_iterator it(base::PathFromUtf8(InFolder(dir, kModelsDir)), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = base::PathToUtf8(it->path().filename());
    if (!ValidModelFileName(name) || listed.count(name) != 0) continue;
    Model m = FromFile(name);
    if (HasModel(dir, m)) others.push_back(std::move(name));
  }
  // Directory order is unspecified, so the names are sorted, by bytes: "Zeta.GGUF" comes before
  // "mine.gguf".
  std::sort(others.begin(), others.end());
  for (std::string& name : others) out.push_back(FromFile(std::move(name)));
  return out;
}

std::optional<Model> InstalledByID(const std::string& dir, const std::vector<Model>& catalog,
                                   std::string_view id) {
  for (Model& m : Installed(dir, catalog)) {
    if (m.id == id) return std::move(m);
  }
  return std::nullopt;
}

base::Error ResolveModel(const std::vector<Model>& catalog, std::string_view text, Model* out) {
  const std::string_view t = base::utf8::Trim(text);
  if (t.find("://") == std::string_view::npos) {
    for (const Model& m : catalog) {
      if (m.id == t) {
        *out = m;
        return {};
      }
    }
    return base::Error::New("в каталоге нет «" + std::string(t) + "»");
  }
  if (setup::CheckAddress(t)) return base::Error::New("адрес модели должен начинаться с https://");
  std::string_view path = t.substr(0, t.find_first_of("?#"));
  const std::string_view file = path.substr(path.find_last_of('/') + 1);
  if (!ValidModelFileName(file))
    return base::Error::New("по адресу должен лежать файл .gguf, а не «" + std::string(file) + "»");
  auto same =
      std::find_if(catalog.begin(), catalog.end(), [&](const Model& m) { return m.file == file; });
  *out = same != catalog.end() ? *same : FromFile(std::string(file));
  // Set after the copy, so the address given, query included, replaces the catalogue's own.
  out->url = std::string(t);
  return {};
}

base::Error AddModel(const ModelDeps& deps, const std::vector<Model>& catalog,
                     std::string_view text, setup::Cancel cancel, const setup::Progress& progress,
                     Model* out) {
  Model m;
  if (base::Error err = ResolveModel(catalog, text, &m)) return err;
  // Presence goes by file name: another address ending in the same name is not fetched again.
  if (!HasModel(deps.dir, m)) {
    if (deps.log) deps.log("Скачиваю " + m.name + " (" + m.file + ")…");
    base::Error err = setup::Download(deps.net, m.url, ModelPath(deps.dir, m), cancel, progress);
    if (err.Is(setup::kErrNotFound))
      return base::Error::New("файла нет по адресу " + m.url +
                              " — ссылка устарела, найдите модель на " + std::string(kHubDomain) +
                              " и вставьте адрес .gguf");
    if (err) return err;
    if (deps.log) deps.log("   ✓ " + m.name + " готова");
  }
  *out = std::move(m);
  return {};
}

}  // namespace localllm
