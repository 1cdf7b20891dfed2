/*
 * Keeps the dictionary of replacements on disk and turns a loaded one into the function that
 * phrases go through. Loading goes by way of ReadReplacementsFile and ImportReplacements; saving
 * writes the form they read back.
 */
#include "core/replacements_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "core/config_layout.h"
#include "win/files.h"

namespace core {

base::Error ReadReplacementsFile(const std::string& path, std::string* bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(base::PathFromUtf8(path), ec);
  // A failed file_size returns the largest value, which would pass for a file too big, so ec is
  // checked first and the failure is left to ReadFile.
  if (!ec && size > static_cast<uintmax_t>(kMaxReplacementsFile)) {
    return base::Error::New("Замены: файл больше 1 МБ");
  }
  return win::ReadFile(path, bytes);
}

base::Error LoadReplacements(const std::string& dir, std::vector<Replacement>* out) {
  const std::string path = DataLayout(dir).ReplacementsFile();
  std::error_code ec;
  if (!std::filesystem::exists(base::PathFromUtf8(path), ec)) {
    out->clear();
    return {};
  }
  std::string bytes;
  if (base::Error err = ReadReplacementsFile(path, &bytes)) return err;
  std::vector<Replacement> list;
  // Merging into an empty list is plain parsing, with the «Замены: » prefix on errors.
  if (base::Error err = ImportReplacements(bytes, &list)) {
    // The result of the copy is dropped because the caller needs the parse error.
    win::WriteFileAtomic(DataLayout(dir).BadReplacementsFile(), bytes, 0600).IgnoreError();
    return err;
  }
  *out = std::move(list);
  return {};
}

base::Error SaveReplacements(const std::string& path, const std::vector<Replacement>& list) {
  return win::WriteFileAtomic(path, FormatReplacements(list), 0600);
}

ReplaceFn PhraseReplacer(const Config& cfg, std::shared_ptr<const Replacer> replacer) {
  if (!cfg.replace_on) return nullptr;
  return ReplaceWith(std::move(replacer), cfg.replace_fuzzy);
}

}  // namespace core
