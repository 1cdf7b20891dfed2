/*
 * Changes words of recognised text by a user dictionary, and reads, writes, merges and checks that
 * dictionary's text form. Split cuts both the dictionary's left sides and the text into folded
 * words, so the two compare alike; the constructor indexes the entries by first word, and Apply
 * walks the text, asking exact first and then, when fuzzy, near. The list functions tell entries
 * apart by FoldText of the whole left side. Parsing, merging and cleaning build a new list and
 * hand it over at the end, so an error leaves the caller's list as it was.
 */
#include "core/replacements.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace core {
namespace {

namespace utf8 = base::utf8;

// Letters and digits of the alphabets people dictate in (Latin, Greek,
// Cyrillic, Armenian, Hebrew, Arabic, the Indic scripts, Georgian, kana,
// CJK, Hangul, full-width forms). Symbols, punctuation and emoji are not.
struct Range {
  char32_t first, last;
};
// Must stay in ascending order without overlaps, because IsWordChar gives up at the first range
// that begins above the character.
constexpr Range kWordRanges[] = {
    {U'0', U'9'},     {U'A', U'Z'},     {U'a', U'z'},     {0x00AA, 0x00AA}, {0x00B5, 0x00B5},
    {0x00BA, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02AF}, {0x0370, 0x0373},
    {0x0376, 0x0377}, {0x037B, 0x037D}, {0x0386, 0x0386}, {0x0388, 0x03FF}, {0x0400, 0x0481},
    {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA}, {0x0620, 0x064A},
    {0x0660, 0x0669}, {0x0900, 0x0DFF}, {0x10A0, 0x10FF}, {0x1E00, 0x1FFF}, {0x3041, 0x30FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF10, 0xFF19}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A},
};

bool IsWordChar(char32_t cp) {
  for (const Range& r : kWordRanges) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

// A hyphen or an apostrophe joins two runs of letters into one word.
bool IsJoiner(char32_t cp) { return cp == U'-' || cp == U'\'' || cp == 0x2019; }

// Lower case comes first, so that «Ё» becomes «ё» and then «е». The curly apostrophe turns into
// the plain one, so both spellings of a word match.
char32_t Fold(char32_t cp) {
  cp = utf8::ToLower(cp);
  if (cp == U'ё') return U'е';
  if (cp == 0x2019) return U'\'';
  return cp;
}

bool OnlySpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int len;
    if (!utf8::IsSpace(utf8::Decode(s, i, &len))) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

// Edits between `a` and `b` (insert, delete, change, swap of neighbours),
// or more than `limit` as soon as that is certain. Only cells within
// `limit` of the diagonal can stay within it, so only those are computed.
// `rows` is scratch space.
int Distance(std::u32string_view a, std::u32string_view b, int limit, std::vector<int> (&rows)[3]) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  const int kFar = limit + 1;
  // Cells outside the band must read as too far. A row has m + 2 cells because hi + 1 below can be
  // m + 1.
  for (auto& row : rows) row.assign(static_cast<size_t>(m) + 2, kFar);
  int* prev2 = rows[0].data();
  int* prev = rows[1].data();
  int* cur = rows[2].data();
  for (int j = 0; j <= std::min(m, limit); ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    const int lo = std::max(1, i - limit), hi = std::min(m, i + limit);
    // Column 0 costs i deletions. When the band begins further right, the cell left of it is set
    // to kFar, since the reused row still holds values from an earlier i.
    cur[lo - 1] = lo == 1 ? std::min(i, kFar) : kFar;
    cur[hi + 1] = kFar;
    int best = cur[lo - 1];
    for (int j = lo; j <= hi; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // A swap costs one edit instead of two changes: for «эск» and «экс» at i = 3, j = 3 it gives
      // prev2[1] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, prev2[j - 2] + 1);
      }
      cur[j] = std::min(d, kFar);
      best = std::min(best, cur[j]);
    }
    // No later cell can be smaller than the least of this row, swaps included: where a swap gives
    // prev2[j - 2] + 1, prev[j - 1] is no more than that.
    if (best > limit) return kFar;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

std::string Line(int n) { return "строка " + std::to_string(n); }

}  // namespace

// One word of a text: its bytes [begin, end), folded.
struct Replacer::Word {
  size_t begin = 0;
  size_t end = 0;
  std::string folded;
  std::u32string chars;  // folded, for the edit distance
  bool capital = false;  // its first letter is upper case
};

// A joiner belongs to a word when one is open and a letter or digit follows: «что-то» is one word,
// «а--б» is two. A hyphen at the end stays outside [begin, end), so its bytes survive a
// replacement.
std::vector<Replacer::Word> Replacer::Split(std::string_view text) {
  std::vector<Word> words;
  bool open = false;  // words.back() is still being read
  for (size_t i = 0; i < text.size();) {
    int len;
    const char32_t cp = utf8::Decode(text, i, &len);
    const size_t next = i + static_cast<size_t>(len);
    bool inner = false;
    if (open && IsJoiner(cp) && next < text.size()) {
      int after;
      inner = IsWordChar(utf8::Decode(text, next, &after));
    }
    if (IsWordChar(cp) || inner) {
      if (!open) {
        Word& w = words.emplace_back();
        w.begin = i;
        w.capital = utf8::ToLower(cp) != cp;
        open = true;
      }
      Word& w = words.back();
      const char32_t f = Fold(cp);
      utf8::Append(&w.folded, f);
      w.chars.push_back(f);
      w.end = next;
    } else {
      open = false;
    }
    i = next;
  }
  return words;
}

std::string FoldText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int len;
    const char32_t cp = utf8::Decode(text, i, &len);
    // A valid character above ASCII takes at least two bytes in UTF-8, so a single byte of 0x80 or
    // more can only be a bad one.
    if (len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out.push_back(text[i]);  // a bad byte stays as it is
    } else {
      utf8::Append(&out, Fold(cp));
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

// A left side without letters or digits gets no entry but stays in list_, so the two indices can
// differ and `item` links them.
Replacer::Replacer(std::vector<Replacement> list) : list_(std::move(list)) {
  for (size_t item = 0; item < list_.size(); ++item) {
    Entry e;
    e.item = item;
    for (Word& w : Split(list_[item].from)) {
      if (!e.joined.empty()) e.joined.push_back(U' ');
      e.joined += w.chars;
      e.words.push_back(std::move(w.folded));
    }
    if (!e.words.empty()) entries_.push_back(std::move(e));
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    by_first_[entries_[i].words.front()].push_back(static_cast<int>(i));
    max_words_ = std::max(max_words_, entries_[i].words.size());
  }
  for (auto& [first, list] : by_first_) {
    // Longest first lets exact return the first match it finds. The sort is stable so that entries
    // with equal words, such as «а б» and «а, б», which FoldText keeps apart, go by list order.
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
      return entries_[static_cast<size_t>(a)].words.size() >
             entries_[static_cast<size_t>(b)].words.size();
    });
  }
}

int Replacer::exact(const std::vector<Word>& words, std::string_view text, size_t i) const {
  auto it = by_first_.find(words[i].folded);
  if (it == by_first_.end()) return -1;
  for (int index : it->second) {
    const Entry& e = entries_[static_cast<size_t>(index)];
    if (i + e.words.size() > words.size()) continue;
    bool same = true;
    // Word 0 has already matched through the map. Punctuation in a gap breaks the match: «а, б» in
    // the text is not the entry «а б».
    for (size_t k = 1; k < e.words.size() && same; ++k) {
      const Word& w = words[i + k];
      same = w.folded == e.words[k] &&
             OnlySpace(text.substr(words[i + k - 1].end, w.begin - words[i + k - 1].end));
    }
    if (same) return index;
  }
  return -1;
}

int Replacer::near(const std::vector<Word>& words, std::string_view text, size_t i) const {
  // spans[k - 1]: the k words from i joined by one blank, as far as only
  // white space lies between them.
  std::vector<std::u32string> spans = {words[i].chars};
  for (size_t k = i + 1; k < words.size() && k - i < max_words_; ++k) {
    if (!OnlySpace(text.substr(words[k - 1].end, words[k].begin - words[k - 1].end))) break;
    spans.push_back(spans.back() + U' ' + words[k].chars);
  }
  std::vector<int> rows[3];
  int best = -1;
  int best_distance = 0;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const Entry& e = entries_[index];
    // An entry is compared with a run of exactly its own number of words, so a word that the text
    // splits in two with a blank is not joined up.
    if (e.words.size() > spans.size()) continue;
    const std::u32string& span = spans[e.words.size() - 1];
    const size_t longer = std::max(span.size(), e.joined.size());
    const int limit = static_cast<int>(longer * 18 / 100);  // 0.18 × the longer, rounded down
    // A later entry has to be strictly closer, so a tie stays with the earlier one. A cap below 1
    // cannot be met: a distance of 0 would be an exact match, which Apply has ruled out before
    // calling.
    const int cap = best < 0 ? limit : std::min(limit, best_distance - 1);
    if (cap < 1) continue;
    // The difference in length is the least number of edits possible, so a hopeless entry is
    // skipped without filling the table.
    const size_t diff = span.size() > e.joined.size() ? span.size() - e.joined.size()
                                                      : e.joined.size() - span.size();
    if (diff > static_cast<size_t>(cap)) continue;
    const int d = Distance(span, e.joined, cap, rows);
    if (d <= cap) {
      best = static_cast<int>(index);
      best_distance = d;
    }
  }
  return best;
}

std::string Replacer::Apply(std::string_view text, bool fuzzy) const {
  if (entries_.empty()) return std::string(text);
  const std::vector<Word> words = Split(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;  // bytes of `text` already in `out`
  for (size_t i = 0; i < words.size();) {
    int index = exact(words, text, i);
    if (index < 0 && fuzzy) index = near(words, text, i);
    if (index < 0) {
      ++i;
      continue;
    }
    const Entry& e = entries_[static_cast<size_t>(index)];
    const size_t last = i + e.words.size() - 1;
    out.append(text.substr(pos, words[i].begin - pos));
    pos = words[last].end;
    const std::string& to = list_[e.item].to;
    if (to.empty()) {
      // Take one blank with the words: the one after them, else the one before.
      int len;
      if (pos < text.size() && utf8::IsSpace(utf8::Decode(text, pos, &len))) {
        pos += static_cast<size_t>(len);
      } else if (!out.empty() && utf8::IsSpace(static_cast<unsigned char>(out.back()))) {
        out.pop_back();
      }
    } else if (words[i].capital) {
      int len;
      // `to` is not empty here, so there is a first character to decode; the rest follows from
      // byte `len`. With «ваще» => «вообще», «Ваще» gives «Вообще».
      utf8::Append(&out, utf8::ToUpper(utf8::Decode(to, 0, &len)));
      out.append(to, static_cast<size_t>(len));
    } else {
      out += to;
    }
    // Goes on after the matched words of `text`; `out` is not searched, so an output that equals
    // another entry's left side cannot set off a chain.
    i = last + 1;
  }
  out.append(text.substr(pos));
  return out;
}

ReplaceFn ReplaceWith(std::shared_ptr<const Replacer> replacer, bool fuzzy) {
  if (!replacer || replacer->empty()) return nullptr;
  // The function shares ownership of the replacer, so it stays valid after the caller lets go of
  // its own pointer.
  return [replacer = std::move(replacer), fuzzy](const std::string& phrase) {
    return replacer->Apply(phrase, fuzzy);
  };
}

base::Error ParseReplacements(std::string_view file, std::vector<Replacement>* out) {
  if (static_cast<int64_t>(file.size()) > kMaxReplacementsFile) {
    return base::Error::New("файл больше 1 МБ");
  }
  if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
  if (!utf8::Valid(file)) return base::Error::New("файл не в UTF-8");
  std::vector<Replacement> list;
  std::unordered_map<std::string, size_t> at;  // folded from → index in list
  int n = 0;
  for (size_t start = 0; start <= file.size();) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(start, end - start);
    start = end + 1;
    ++n;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::Trim(line);
    if (line.empty() || line.front() == '#') continue;
    Replacement r;
    // Splits at the first arrow, so a later one belongs to the right side: «а => б => в» gives «а»
    // and «б => в».
    if (const size_t arrow = line.find("=>"); arrow != std::string_view::npos) {
      r.from = utf8::Trim(line.substr(0, arrow));
      r.to = utf8::Trim(line.substr(arrow + 2));
    } else {
      // This fixes spelling: «SQL» alone turns «sql» into «SQL», since words match folded but `to`
      // goes in as written.
      r.from = r.to = line;
    }
    if (r.from.empty()) return base::Error::New(Line(n) + " — слева пусто");
    if (utf8::Count(r.from) > kMaxReplaceFrom || utf8::Count(r.to) > kMaxReplaceTo) {
      return base::Error::New(Line(n) + " слишком длинная");
    }
    auto [it, added] = at.emplace(FoldText(r.from), list.size());
    if (!added) {
      list[it->second].to = std::move(r.to);
      continue;
    }
    if (list.size() == kMaxReplacements) return base::Error::New("больше 2000 строк");
    list.push_back(std::move(r));
  }
  *out = std::move(list);
  return {};
}

std::string FormatReplacements(const std::vector<Replacement>& list) {
  std::string out = "# Замены: «что => на что» в строке; слово без «=>» заменяется собой\n";
  for (const Replacement& r : list) {
    out += r.from;
    // An empty right side still needs its arrow, because the left side alone would be read back as
    // standing for itself.
    out += r.to.empty() ? " =>" : " => " + r.to;
    out += '\n';
  }
  return out;
}

base::Error ImportReplacements(std::string_view file, std::vector<Replacement>* list) {
  std::vector<Replacement> read;
  if (base::Error err = ParseReplacements(file, &read)) return err.Prefixed("Замены: ");
  std::vector<Replacement> merged = *list;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < merged.size(); ++i) at.emplace(FoldText(merged[i].from), i);
  for (Replacement& r : read) {
    auto [it, added] = at.emplace(FoldText(r.from), merged.size());
    if (added) {
      merged.push_back(std::move(r));
    } else {
      merged[it->second].to = std::move(r.to);
    }
  }
  // Checked after merging, since two lists within the limit can exceed it together, while repeated
  // left sides add nothing.
  if (merged.size() > kMaxReplacements) return base::Error::New("Замены: больше 2000 строк");
  *list = std::move(merged);
  return {};
}

base::Error CleanReplacements(std::vector<Replacement>* list) {
  // The file keeps one entry to a line, so a line break inside a side would cut the entry in two
  // when read back.
  auto clean = [](const std::string& side) {
    std::string s(utf8::Trim(side));
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    return std::string(utf8::Trim(s));
  };
  std::vector<Replacement> out;
  std::unordered_map<std::string, size_t> seen;
  for (const Replacement& row : *list) {
    Replacement r{clean(row.from), clean(row.to)};
    if (r.from.empty()) continue;
    const std::string shown(utf8::First(r.from, 40));
    if (!seen.emplace(FoldText(r.from), out.size()).second) {
      return base::Error::New("Замена «" + shown + "» повторяется");
    }
    // A line that begins with «#» would be skipped on reading, and «a=>b» with «c» on the right
    // would come back as «a» with «b => c».
    if (r.from.front() == '#' || r.from.find("=>") != std::string::npos) {
      return base::Error::New("Замена «" + shown + "»: слева нельзя «=>» и «#» в начале");
    }
    if (utf8::Count(r.from) > kMaxReplaceFrom || utf8::Count(r.to) > kMaxReplaceTo) {
      return base::Error::New("Замена «" + shown + "» слишком длинная");
    }
    out.push_back(std::move(r));
  }
  if (out.size() > kMaxReplacements) return base::Error::New("Замены: больше 2000 строк");
  *list = std::move(out);
  return {};
}

}  // namespace core
