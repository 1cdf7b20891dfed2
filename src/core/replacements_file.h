// The «Замены» on disk: replacements.txt in the data directory, and the
// files the user imports and exports, all in FormatReplacements' form.
//
//   std::vector<core::Replacement> list;
//   if (base::Error err = core::LoadReplacements(dir, &list)) Log(err.text());
//   ctx.replace = core::PhraseReplacer(cfg, std::make_shared<core::Replacer>(list));
//
// Thread-compatible: the caller keeps two writers of one file apart.
#ifndef SLOGAR_CORE_REPLACEMENTS_FILE_H_
#define SLOGAR_CORE_REPLACEMENTS_FILE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/config.h"
#include "core/replacements.h"

namespace core {

// The bytes of the file at `path`; its size is looked at first, so nothing
// over 1 MB is read ("Замены: файл больше 1 МБ").
base::Error ReadReplacementsFile(const std::string& path, std::string* bytes);

// The data directory's replacements.txt; no file is an empty list. A file
// that cannot be parsed is copied to replacements.txt.bad first, so that the
// next save does not lose it.
base::Error LoadReplacements(const std::string& dir, std::vector<Replacement>* out);
// Writes `list` to `path` atomically, mode 0600.
base::Error SaveReplacements(const std::string& path, const std::vector<Replacement>& list);

// What dictation and transcription do to each phrase under `cfg`: null
// while replace_on is off or the list is empty; near misses with
// replace_fuzzy.
ReplaceFn PhraseReplacer(const Config& cfg, std::shared_ptr<const Replacer> replacer);

}  // namespace core

#endif  // SLOGAR_CORE_REPLACEMENTS_FILE_H_
