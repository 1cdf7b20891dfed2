/*
 * Reads Markdown line by line into blocks of formatted runs, and also writes it back as a plain
 * Markdown file. parseBlocks cuts the text into lines, strips and counts the quote marks, and
 * hands each stretch of equal depth to blocksOf, which picks the block kind and passes the text on
 * to inlineRuns. Marks holds the formatting in effect while a single line or cell is read, so
 * nothing carries over to the next. Md builds no blocks, but decides which lines are plain with
 * the same matchers, so a change to one of them affects both outputs. The compiled patterns are
 * the only shared state and are constant once built.
 */
#include "export/markdown.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "export/export.h"

namespace exporter {
namespace {

RE2::Options Bytes() {
  // Lines are matched byte by byte: every pattern is ASCII, and text that is
  // not valid UTF-8 must match the same way as text that is.
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// The patterns, compiled once on first use (thread-safe static init). The
// list item and the heading end in "(.*)$" in their full form, which always
// matches the rest of a line; they are matched as prefixes and the text is
// what follows.
struct Patterns {
  // At most nine digits, so the number always fits an int. The blank after the marker is required,
  // which keeps "**bold**" and "-5" from being list items.
  RE2 list_item{"^([ \\t]*)([-*+]|\\d{1,9}[.)])[ \\t]+", Bytes()};
  RE2 heading{"^(#{1,6})[ \\t]+", Bytes()};
  RE2 rule{"^(-{3,}|\\*{3,}|_{3,})[ \\t]*$", Bytes()};
  // Needs at least one dash per column; colons, blanks and the outer bars are optional, so both
  // "|---|:-:|" and "--- | ---" match.
  RE2 separator{"^\\s*\\|?\\s*:?-+:?\\s*(\\|\\s*:?-+:?\\s*)*\\|?\\s*$", Bytes()};
  RE2 span_open{"^<span style=\"([^\"]*)\">", Bytes()};
};

const Patterns& Re() {
  static const Patterns patterns;
  return patterns;
}

constexpr std::string_view kEscapable = "\\*~|#>+-.`_<[]()!0123456789";

// The lines of `text`, ending at LF, CR LF or a lone CR.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Runs even when nothing is left, so the result always has at least one line. The lines are
  // views into the caller's text, which has to outlive them.
  lines.push_back(text.substr(start));
  return lines;
}

struct ListMatch {
  int width = 0;  // indentation, a tab counting four
  bool ordered = false;
  int num = 1;
  std::string_view text;
};

// On success it sets all fields, so one ListMatch can be reused from line to line; on failure it
// leaves them alone. The groups are the whole prefix, the indentation and the marker.
bool MatchListItem(std::string_view line, ListMatch* out) {
  re2::StringPiece m[3];
  if (!Re().list_item.Match(line, 0, line.size(), RE2::ANCHOR_START, m, 3)) return false;
  out->width = 0;
  for (char c : m[1]) out->width += c == '\t' ? 4 : 1;
  const std::string_view marker(m[2].data(), m[2].size());
  out->ordered = marker[0] >= '0' && marker[0] <= '9';
  out->num = 0;
  // Leaves out the marker's last character, the "." or ")", so only digits are parsed.
  if (out->ordered) std::from_chars(marker.data(), marker.data() + marker.size() - 1, out->num);
  // Bullets, and an item written as "0.", count as number 1.
  if (out->num <= 0) out->num = 1;
  out->text = line.substr(m[0].size());
  return true;
}

// Seven or more "#" do not match, as the character after the sixth must be a blank, and neither
// does "#x".
bool MatchHeading(std::string_view line, int* level, std::string_view* text) {
  re2::StringPiece m[2];
  if (!Re().heading.Match(line, 0, line.size(), RE2::ANCHOR_START, m, 2)) return false;
  *level = static_cast<int>(m[1].size());
  *text = line.substr(m[0].size());
  return true;
}

bool IsRule(std::string_view line) { return RE2::FullMatch(line, Re().rule); }

// The opening bar alone decides, after any indentation; a closing bar is not needed.
bool IsTableLine(std::string_view line) {
  const std::string_view t = base::utf8::Trim(line);
  return !t.empty() && t[0] == '|';
}

// The cell texts of a table line; escapes stay for inlineRuns to resolve.
std::vector<std::string_view> splitRow(std::string_view line) {
  std::string_view s = base::utf8::Trim(line);
  if (!s.empty() && s.front() == '|') s.remove_prefix(1);
  // A closing bar is dropped so that it does not start an empty last cell, but one right after a
  // backslash is kept as cell text.
  if (!s.empty() && s.back() == '|' && !(s.size() >= 2 && s[s.size() - 2] == '\\'))
    s.remove_suffix(1);
  std::vector<std::string_view> cells;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped character, so "| a \| b | c |" gives the two cells "a \| b" and
      // "c", with the escape still in place.
      ++i;
    } else if (s[i] == '|') {
      cells.push_back(base::utf8::Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  cells.push_back(base::utf8::Trim(s.substr(std::min(start, s.size()))));
  return cells;
}

// Appends the blocks of `lines`, none of which starts with ">", at `quote`.
void blocksOf(const std::vector<std::string_view>& lines, int quote, std::vector<Block>* out) {
  // The loop has no step of its own: each branch must move i past at least one line. The kinds are
  // tried in a fixed order, and a line that fits none becomes a paragraph, an empty line becoming
  // one without runs.
  for (size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    Block b;
    b.Quote = quote;
    int level = 0;
    std::string_view text;
    ListMatch item;
    if (MatchHeading(line, &level, &text)) {
      b.Kind = BlockKind::kHeading;
      b.Level = level;
      b.Runs = inlineRuns(text);
      ++i;
    } else if (MatchListItem(line, &item)) {
      b.Kind = BlockKind::kList;
      // Starting at -1 forces the first item to level 0, however far it is indented.
      int previous = -1;
      // Matches the first line again, which has just succeeded, so the list has at least one item.
      // Any line that is not an item, even an empty one, ends the list.
      for (; i < lines.size() && MatchListItem(lines[i], &item); ++i) {
        Item it;
        // Two columns make a level, but an item can go only one deeper than the one before. Widths
        // 0, 6 and 2 give levels 0, 1 and 1, as the 3 from the second item is cut to 1.
        it.Level = std::min(previous + 1, item.width / 2);
        it.Ordered = item.ordered;
        it.Num = item.num;
        it.Runs = inlineRuns(item.text);
        previous = it.Level;
        b.Items.push_back(std::move(it));
      }
    } else if (IsTableLine(line)) {
      b.Kind = BlockKind::kTable;
      size_t end = i;
      while (end < lines.size() && IsTableLine(lines[end])) ++end;
      // The length test also guards the access to the next line. A separator counts only as the
      // second line of a table; anywhere else it is kept as an ordinary row.
      b.Head = end - i >= 2 && RE2::FullMatch(lines[i + 1], Re().separator);
      for (size_t r = i; r < end; ++r) {
        if (b.Head && r == i + 1) continue;
        std::vector<std::vector<Run>> row;
        for (std::string_view cell : splitRow(lines[r])) row.push_back(inlineRuns(cell));
        b.Rows.push_back(std::move(row));
      }
      i = end;
    } else if (IsRule(line)) {
      b.Kind = BlockKind::kRule;
      ++i;
    } else {
      b.Runs = inlineRuns(line);
      ++i;
    }
    out->push_back(std::move(b));
  }
}

// The formatting marks while reading one line: how many of each kind are
// open (only that counts for the runs), and the open spans with the font and
// size in effect at each, so that opening and closing cost the same however
// deep the marks nest.
class Marks {
 public:
  enum Kind { kBold, kItalic, kStrike, kUnderline };

  bool Open(Kind k) const { return open_[k] > 0; }
  void Push(Kind k) { ++open_[k]; }
  void Pop(Kind k) {
    // A stray closing mark must not push the count below zero, or the next opening mark would have
    // no effect.
    if (open_[k] > 0) --open_[k];
  }
  void PushSpan(std::string font, int half_pt) {
    // Starts from the enclosing span's values and replaces only what the new span sets, so a span
    // with just a size inside one with a font has both. A span that sets nothing is pushed too,
    // since its closing tag will pop one entry.
    Span s = spans_.empty() ? Span{} : spans_.back();
    if (!font.empty()) s.font = std::move(font);
    if (half_pt > 0) s.half_pt = half_pt;
    spans_.push_back(std::move(s));
  }
  void PopSpan() {
    if (!spans_.empty()) spans_.pop_back();
  }

  // Copies the formatting in effect into a run without text; the caller fills in the text or the
  // line break.
  Run Current() const {
    Run r;
    r.B = Open(kBold);
    r.I = Open(kItalic);
    r.S = Open(kStrike);
    r.U = Open(kUnderline);
    if (!spans_.empty()) {
      r.Font = spans_.back().font;
      r.HalfPt = spans_.back().half_pt;
    }
    return r;
  }

 private:
  struct Span {
    std::string font;
    int half_pt = 0;
  };
  int open_[4] = {0, 0, 0, 0};
  std::vector<Span> spans_;
};

// Takes any number of quotes of either kind from both ends without checking that they pair up;
// quotes inside, as in O'Neil, stay.
std::string_view Unquoted(std::string_view v) {
  v = base::utf8::Trim(v);
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

// The font and size of a span's style attribute.
void SpanStyle(std::string_view style, std::string* font, int* half_pt) {
  while (true) {
    const size_t semi = style.find(';');
    const std::string_view part = style.substr(0, semi);
    const size_t colon = part.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = base::utf8::Lower(base::utf8::Trim(part.substr(0, colon)));
      // Quotes come off the whole value here and, for a font, once more after the cut at the first
      // comma. The value 'Lora', serif first loses its leading quote, is then cut to Lora' and
      // ends as Lora.
      const std::string_view value = Unquoted(part.substr(colon + 1));
      if (name == "font-size") {
        *half_pt = halfPoints(value);
      } else if (name == "font-family") {
        *font = std::string(Unquoted(value.substr(0, value.find(','))));
      }
    }
    // The last declaration needs no semicolon. When a property is repeated, the later one wins.
    if (semi == std::string_view::npos) break;
    style.remove_prefix(semi + 1);
  }
}

// The position must not exceed the length of s, as the unsigned subtraction would wrap around.
bool StartsWith(std::string_view s, size_t at, std::string_view what) {
  return s.size() - at >= what.size() && s.compare(at, what.size(), what) == 0;
}

}  // namespace

std::vector<Block> parseBlocks(std::string_view text) {
  // Quote depth per line: each leading ">" goes with one blank after it. A
  // quote's lines are read at their depth in runs of equal depth, which is
  // what reading each quote's inner lines again would give, without nesting.
  std::vector<std::string_view> lines = Lines(text);
  std::vector<int> depth(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view& l = lines[i];
    while (!l.empty() && l[0] == '>') {
      l.remove_prefix(1);
      // Only one blank goes with each mark, so further indentation still counts: ">   - b" keeps
      // two blanks and makes an item of width 2.
      if (!l.empty() && l[0] == ' ') l.remove_prefix(1);
      ++depth[i];
    }
  }
  std::vector<Block> blocks;
  std::vector<std::string_view> group;
  // A change of depth closes the group, so a list or table never runs across the edge of a quote.
  for (size_t i = 0; i < lines.size();) {
    size_t end = i;
    while (end < lines.size() && depth[end] == depth[i]) ++end;
    group.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                 lines.begin() + static_cast<std::ptrdiff_t>(end));
    blocksOf(group, depth[i], &blocks);
    i = end;
  }
  return blocks;
}

// Copies the text into the runs, so the result does not depend on the input staying alive.
std::vector<Run> inlineRuns(std::string_view text) {
  std::vector<Run> out;
  std::string buf;
  Marks marks;
  // Has to run before any change to the marks, because the buffered text belongs to the formatting
  // still in effect. An empty buffer adds no run.
  auto flush = [&] {
    if (buf.empty()) return;
    Run r = marks.Current();
    r.Text = std::move(buf);
    buf.clear();
    out.push_back(std::move(r));
  };
  // Where each mark occurs last: a mark opens only with a partner after it.
  const size_t last_bold = text.rfind("**");
  const size_t last_strike = text.rfind("~~");
  const size_t last_italic = text.rfind('*');
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t plain = text.find_first_of("\\<*~", i);
    // Copies everything up to the next special character in one go; the branches below then see
    // only a backslash, "<", "*" or "~".
    if (plain != i) {
      const size_t end = plain == std::string_view::npos ? n : plain;
      buf.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < n && kEscapable.find(text[i + 1]) != std::string_view::npos) {
        buf += text[i + 1];
        i += 2;
      } else {
        // Before any other character, or at the end of the text, the backslash is ordinary text.
        buf += c;
        ++i;
      }
    } else if (c == '<') {
      re2::StringPiece m[2];
      if (StartsWith(text, i, "<br>")) {
        flush();
        // The break carries the current formatting, although it has no text.
        Run r = marks.Current();
        r.Br = true;
        out.push_back(std::move(r));
        i += 4;
      } else if (StartsWith(text, i, "<u>")) {
        flush();
        marks.Push(Marks::kUnderline);
        i += 3;
      } else if (StartsWith(text, i, "</u>")) {
        flush();
        marks.Pop(Marks::kUnderline);
        i += 4;
      } else if (StartsWith(text, i, "</span>")) {
        flush();
        marks.PopSpan();
        i += 7;
      } else if (StartsWith(text, i, "<span style=\"") &&
                 Re().span_open.Match(text.substr(i), 0, n - i, RE2::ANCHOR_START, m, 2)) {
        flush();
        std::string font;
        int half_pt = 0;
        SpanStyle(std::string_view(m[1].data(), m[1].size()), &font, &half_pt);
        marks.PushSpan(std::move(font), half_pt);
        i += m[0].size();
      } else {
        // Takes only the "<" as text, and the rest of an unknown tag is read on as usual.
        buf += c;
        ++i;
      }
    } else if (c == '~' && !StartsWith(text, i, "~~")) {
      buf += c;
      ++i;
    } else {
      // "**", "~~" or "*".
      const bool two = c == '~' || StartsWith(text, i, "**");
      const Marks::Kind kind = c == '~' ? Marks::kStrike : two ? Marks::kBold : Marks::kItalic;
      const size_t last = c == '~' ? last_strike : two ? last_bold : last_italic;
      const size_t after = i + (two ? 2 : 1);
      // While a kind is open, its next mark closes it whatever surrounds it, so a mark never nests
      // within its own kind.
      if (marks.Open(kind)) {
        flush();
        marks.Pop(kind);
      } else if (after < n && text[after] != ' ' && text[after] != '\t' &&
                 last != std::string_view::npos && last > after) {
        flush();
        marks.Push(kind);
      } else {
        buf.append(text.substr(i, after - i));
      }
      i = after;
    }
  }
  flush();
  return out;
}

int halfPoints(std::string_view css) {
  const std::string_view v = base::utf8::Trim(css);
  // One character of number and two of unit are the least that can be valid.
  if (v.size() < 3) return 0;
  const std::string_view unit = v.substr(v.size() - 2);
  const std::string_view number = v.substr(0, v.size() - 2);
  double scale = 0;
  if (unit == "pt") {
    scale = 2;
  } else if (unit == "px") {
    // A CSS pixel is 0.75 pt, which is 1.5 half-points, so "10px" gives 15.
    scale = 1.5;
  } else {
    return 0;
  }
  // Digits with an optional fraction ("12", "12.5", ".5"): no sign, exponent,
  // blank, "nan" or "inf".
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Has to come before the conversion, since from_chars would accept a minus sign, "nan" or "inf".
  // A dot with nothing after it, as in "12.", is refused as well.
  if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()) ||
      (dot != std::string_view::npos && fraction.empty()))
    return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::fixed);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  if (!(value > 0 && value <= 400)) return 0;
  // Adding 0.5 before rounding down rounds halves up. A very small size such as "0.2pt" gives 0.4
  // and ends as 0, which callers read as no size set.
  return static_cast<int>(std::floor(value * scale + 0.5));
}

bool isPlainLine(std::string_view line) {
  int level;
  std::string_view text;
  ListMatch item;
  // The test for an empty line comes first because line[0] is read further on. A line of blanks
  // alone counts as plain.
  return !line.empty() && !MatchHeading(line, &level, &text) && !MatchListItem(line, &item) &&
         line[0] != '>' && !IsTableLine(line) && !IsRule(line);
}

std::string Md(std::string_view markdown, std::string_view title) {
  // Drops all line ends at the close of the text, as the loop below writes one after each line.
  while (!markdown.empty() && (markdown.back() == '\n' || markdown.back() == '\r'))
    markdown.remove_suffix(1);
  const std::vector<std::string_view> lines = Lines(markdown);
  std::string out;
  out.reserve(markdown.size() + markdown.size() / 8 + title.size() + 8);
  if (!base::utf8::Trim(title).empty()) {
    out += "# ";
    out += title;
    out += "\n\n";
  }
  // Carries the answer for the current line over from the previous step, so each line is
  // classified once. For "a", "b", "- c" a blank line goes between a and b, but none before the
  // list item.
  bool plain = !lines.empty() && isPlainLine(lines[0]);
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
    const bool next_plain = i + 1 < lines.size() && isPlainLine(lines[i + 1]);
    if (plain && next_plain) out += '\n';
    plain = next_plain;
  }
  return out;
}

}  // namespace exporter
