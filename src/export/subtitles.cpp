#include "export/subtitles.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace exporter {
namespace {

constexpr int64_t kMaxMs = ((99 * 60 + 59) * 60 + 59) * 1000 + 999;

// A word of a cue: its text and its length in code points.
struct Word {
  std::string text;
  int64_t chars = 0;
};

// One cue as it is shown.
struct Shown {
  int64_t from = 0;
  int64_t to = 0;
  std::string speaker;  // the cue's, its blanks made one; empty when none
  std::vector<std::string> lines;
};

bool IsBlank(char32_t cp) { return cp < 0x20 || cp == 0x7f || base::utf8::IsSpace(cp); }

// Appends the words of `text` to `out`: the runs between blanks, with bad
// UTF-8 bytes as U+FFFD and every run longer than a line cut into pieces of
// a line each.
void AddWords(std::string_view text, std::vector<Word>* out) {
  Word word;
  auto flush = [&] {
    if (word.chars > 0) out->push_back(std::move(word));
    word = Word{};
  };
  for (size_t i = 0; i < text.size();) {
    int len = 0;
    const char32_t cp = base::utf8::Decode(text, i, &len);
    i += static_cast<size_t>(len);
    if (IsBlank(cp)) {
      flush();
      continue;
    }
    if (word.chars == kLineChars) flush();
    base::utf8::Append(&word.text, cp);
    ++word.chars;
  }
  flush();
}

// The words joined by blanks.
std::string Joined(std::span<const Word> words) {
  std::string out;
  for (const Word& w : words) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

// Where to end the first line of `words` (all of them fitting into two
// lines): the break that leaves the longer line shortest; the earliest of
// equals. Returns words.size() when everything fits into one line.
size_t BalancedBreak(std::span<const Word> words) {
  int64_t total = -1;
  for (const Word& w : words) total += w.chars + 1;
  if (total <= kLineChars) return words.size();
  size_t best = 0;
  int64_t best_longest = 0, first = -1;
  for (size_t b = 1; b < words.size(); ++b) {
    first += words[b - 1].chars + 1;
    const int64_t second = total - first - 1;
    const int64_t longest = std::max(first, second);
    if (first <= kLineChars && second <= kLineChars && (best == 0 || longest < best_longest)) {
      best = b;
      best_longest = longest;
    }
  }
  return best;
}

// Cuts the words of one cue, spanning [from, to], into shown cues of at most
// two lines each, sharing the time by their characters.
void Layout(std::span<const Word> words, int64_t from, int64_t to, const std::string& speaker,
            std::vector<Shown>* out) {
  // Lines filled word by word; then every two lines make a cue.
  std::vector<size_t> starts;  // the first word of each line
  int64_t line = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (starts.empty() || line + 1 + words[i].chars > kLineChars) {
      starts.push_back(i);
      line = words[i].chars;
    } else {
      line += 1 + words[i].chars;
    }
  }
  int64_t total = 0;
  for (const Word& w : words) total += w.chars;
  int64_t before = 0;
  for (size_t l = 0; l < starts.size(); l += kCueLines) {
    const size_t end = l + kCueLines < starts.size() ? starts[l + kCueLines] : words.size();
    const std::span<const Word> piece = words.subspan(starts[l], end - starts[l]);
    Shown s;
    s.from = from + (to - from) * before / total;
    for (const Word& w : piece) before += w.chars;
    s.to = from + (to - from) * before / total;
    s.speaker = speaker;
    const size_t b = BalancedBreak(piece);
    s.lines.push_back(Joined(piece.first(b)));
    if (b < piece.size()) s.lines.push_back(Joined(piece.subspan(b)));
    out->push_back(std::move(s));
  }
}

// The cues laid out for showing, `label_turns` putting "<speaker>: " in
// front of each speaker change.
std::vector<Shown> Lay(std::span<const Cue> cues, bool label_turns) {
  std::vector<const Cue*> order;
  for (const Cue& c : cues) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(),
                   [](const Cue* a, const Cue* b) { return a->from_ms < b->from_ms; });
  std::vector<Shown> shown;
  std::string turn;  // the last speaker known
  for (const Cue* c : order) {
    std::vector<Word> words;
    AddWords(c->text, &words);
    if (words.empty()) continue;
    std::vector<Word> name;
    AddWords(c->speaker, &name);
    const std::string speaker = Joined(name);
    if (!speaker.empty() && speaker != turn) {
      turn = speaker;
      if (label_turns) {
        std::vector<Word> labelled;
        AddWords(speaker + ":", &labelled);
        labelled.insert(labelled.end(), words.begin(), words.end());
        words = std::move(labelled);
      }
    }
    const int64_t from = std::clamp<int64_t>(c->from_ms, 0, kMaxMs);
    const int64_t to = std::clamp<int64_t>(c->to_ms, from, kMaxMs);
    Layout(words, from, to, speaker, &shown);
  }
  // In order and apart: an earlier cue ends where the next one starts.
  for (size_t i = 0; i < shown.size(); ++i) {
    Shown& s = shown[i];
    if (i > 0 && s.from < shown[i - 1].to) {
      if (s.from > shown[i - 1].from)
        shown[i - 1].to = s.from;
      else
        s.from = shown[i - 1].to;
    }
    s.to = std::max(s.to, s.from + 1);
  }
  return shown;
}

// HH:MM:SS<sep>mmm.
std::string Time(int64_t ms, char sep) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld",
                static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                static_cast<long long>(ms / 1000 % 60), sep, static_cast<long long>(ms % 1000));
  return buf;
}

// `text` with "&", "<" and ">" as character references.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string Srt(std::span<const Cue> cues) {
  std::string out = "\xEF\xBB\xBF";
  const std::vector<Shown> shown = Lay(cues, true);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    out += std::to_string(i + 1) + "\r\n" + Time(s.from, ',') + " --> " + Time(s.to, ',') + "\r\n";
    for (const std::string& line : s.lines) out += line + "\r\n";
    out += "\r\n";
  }
  return out;
}

std::string Vtt(std::span<const Cue> cues) {
  std::string out = "WEBVTT\n\n";
  for (const Shown& s : Lay(cues, false)) {
    out += Time(s.from, '.') + " --> " + Time(s.to, '.') + "\n";
    if (!s.speaker.empty()) out += "<v " + Escaped(s.speaker) + ">";
    for (const std::string& line : s.lines) out += Escaped(line) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace exporter
