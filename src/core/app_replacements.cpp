// The App's «Замены»: the list in memory, replacements.txt, import and
// export. Each dictation and job takes the list as it is at its start.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/replacements_file.h"

namespace core {

// Keeps one shared, immutable replacement list behind repl_mu_ and swaps the whole object on a
// change. A change is checked or merged first, then saved, and only then published, so a failed
// step leaves the list in memory as it was.
ReplaceFn App::replaceFn(const Config& cfg) {
  std::lock_guard lock(repl_mu_);
  return PhraseReplacer(cfg, replacer_);
}

std::vector<Replacement> App::Replacements() {
  std::lock_guard lock(repl_mu_);
  return replacer_->list();
}

base::Error App::SetReplacements(std::vector<Replacement> list) {
  if (base::Error err = CleanReplacements(&list)) return err;
  std::lock_guard lock(repl_mu_);
  if (base::Error err = SaveReplacements(DataLayout(dir_).ReplacementsFile(), list)) return err;
  replacer_ = std::make_shared<const Replacer>(std::move(list));
  return {};
}

base::Error App::ImportReplacements(const std::string& path) {
  std::string bytes;
  if (base::Error err = ReadReplacementsFile(path, &bytes)) return err;
  // Held from the read to the swap: otherwise two changes at once could both start from the same
  // list and one would be lost.
  std::lock_guard lock(repl_mu_);
  std::vector<Replacement> list = replacer_->list();
  if (base::Error err = core::ImportReplacements(bytes, &list)) return err;
  if (base::Error err = SaveReplacements(DataLayout(dir_).ReplacementsFile(), list)) return err;
  replacer_ = std::make_shared<const Replacer>(std::move(list));
  return {};
}

base::Error App::ExportReplacements(const std::string& path) {
  // Replacements() has copied the list and let go of the lock before the file is written.
  return SaveReplacements(path, Replacements());
}

}  // namespace core
