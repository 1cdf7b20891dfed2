// «Замены»: the user's own dictionary of words that recognised text gets
// changed into («эскуэль» => «SQL», «что» => «на что»), and its text form,
// replacements.txt, which is also what import and export read and write.
//
// Matching is by words: runs of letters and digits (with a hyphen or an
// apostrophe inside), compared folded: lower case, «ё» as «е». Nothing the
// user writes is ever a pattern; punctuation in `from` only separates words.
//
//   core::Replacer r({{"эскуэль", "SQL"}, {"ваще", "вообще"}});
//   r.Apply("Эскуэль ваще простой", false);  // "SQL вообще простой"
//
// Everything here is pure and thread-compatible; a Replacer is immutable
// once made, so one may serve many threads.
#ifndef SLOGAR_CORE_REPLACEMENTS_H_
#define SLOGAR_CORE_REPLACEMENTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace core {

struct Replacement {
  std::string from;  // as the user wrote it
  std::string to;    // put in as written; empty deletes the words
  bool operator==(const Replacement&) const = default;
};

// Limits of a dictionary and of its file.
inline constexpr size_t kMaxReplacements = 2000;
inline constexpr int64_t kMaxReplaceFrom = 100;  // characters
inline constexpr int64_t kMaxReplaceTo = 500;    // characters
inline constexpr int64_t kMaxReplacementsFile = 1 << 20;

// `text` as words are compared: lower case (simple mapping), «ё» as «е».
std::string FoldText(std::string_view text);

class Replacer {
 public:
  explicit Replacer(std::vector<Replacement> list);

  // One recognised phrase with the dictionary applied, left to right: at
  // each word the entry with the most words that equal the text's (only
  // white space between them) replaces them; its output is never looked at
  // again. `to` comes as written, its first letter capitalised when the
  // matched text began with a capital; an empty `to` takes the words and one
  // blank beside them. With `fuzzy`, where no entry matches, a run of as many
  // words as an entry has may differ from it by up to 0.18 × the longer
  // length in edits (insert, delete, change, swap of two neighbours): one
  // edit from 6 characters, two from 12; the least distance wins, then the
  // earlier entry.
  std::string Apply(std::string_view phrase, bool fuzzy) const;

  bool empty() const { return entries_.empty(); }
  const std::vector<Replacement>& list() const { return list_; }

 private:
  struct Entry {
    std::vector<std::string> words;  // folded
    std::u32string joined;           // the folded words with one blank between
    size_t item = 0;                 // its place in list_
  };
  struct Word;

  // The words of `text` in order.
  static std::vector<Word> Split(std::string_view text);

  // The entry (index into entries_) matching at word `i` exactly, or (near)
  // within the fuzzy distance; -1 when none.
  int exact(const std::vector<Word>& words, std::string_view text, size_t i) const;
  int near(const std::vector<Word>& words, std::string_view text, size_t i) const;

  std::vector<Replacement> list_;
  std::vector<Entry> entries_;  // in list order; entries without words left out
  // By first folded word: entries, most words first, then in list order.
  std::unordered_map<std::string, std::vector<int>> by_first_;
  size_t max_words_ = 0;  // of the longest entry
};

// What a recognised phrase becomes before it is kept.
using ReplaceFn = std::function<std::string(const std::string& phrase)>;
// `replacer`'s Apply as a ReplaceFn; null for a null or empty replacer.
ReplaceFn ReplaceWith(std::shared_ptr<const Replacer> replacer, bool fuzzy);

// Reads replacements.txt: UTF-8 with or without a byte-order mark, lines
// ended by LF or CR LF, each "from => to" ("from" alone stands for itself);
// blank lines and lines that begin with "#" are skipped. A `from` that
// appears again (folded) takes the later line's `to`. Errors:
// "файл больше 1 МБ" (checked first), "файл не в UTF-8",
// "строка N — слева пусто", "строка N слишком длинная" (over 100 characters
// left or 500 right), "больше 2000 строк".
base::Error ParseReplacements(std::string_view file, std::vector<Replacement>* out);

// The file form of `list`, which ParseReplacements reads back as `list`
// when CleanReplacements has passed it.
std::string FormatReplacements(const std::vector<Replacement>& list);

// Merges the file `file` into `*list`: an entry whose folded `from` is
// already there replaces its `to` in place, others go at the end. All or
// nothing: on an error ("Замены: " + a ParseReplacements error, or
// "Замены: больше 2000 строк" for the merged list) `*list` is unchanged.
base::Error ImportReplacements(std::string_view file, std::vector<Replacement>* list);

// A list as the settings give it: sides trimmed, line breaks and tabs as
// blanks, rows with an empty `from` dropped. Refuses a folded `from` twice
// ("Замена «…» повторяется"), one the file cannot hold ("#" at its start or
// "=>" in it), sides over the limits and more than 2000 rows; then `*list`
// is unchanged.
base::Error CleanReplacements(std::vector<Replacement>* list);

}  // namespace core

#endif  // SLOGAR_CORE_REPLACEMENTS_H_
