/*
 * Turns a Transcript into plain text, Markdown, subtitle cues and JSON, and reads the JSON back.
 * Segments carry a speaker number, where 0 means unknown, and a paragraph flag. OpensTurn decides
 * from the earlier segments where a label belongs, and both text forms rely on it, while the cues
 * carry the current speaker along themselves. Nothing here changes the transcript it is given.
 */
#include "core/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/json.h"
#include "core/jobs.h"

namespace core {

namespace {

// A plain comparison, unlike std::isdigit, is defined for the negative char values that UTF-8
// bytes may have.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Seconds as whole milliseconds, within 0 … 10^15.
int64_t Milliseconds(double seconds) {
  const double ms = seconds * 1000;
  // The limit is applied before rounding because llround has no defined result for a value too
  // large for it. Negative times and NaN fail the comparison and give 0.
  return ms > 0 ? std::llround(std::min(ms, 1e15)) : 0;
}

// `text` as Markdown that reads as these words; `line_start`: the text opens
// a line, where more marks begin a block.
std::string Literal(std::string_view text, bool line_start) {
  std::string out;
  out.reserve(text.size());
  size_t first = 0;  // the first byte after the indentation
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  size_t digits = first;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A line break inside a segment would start a new Markdown line, so each break character
      // becomes a space.
      out += ' ';
      continue;
    }
    const bool opens =
        line_start && i == first &&
        (std::string_view("#>|+-_").find(c) != std::string_view::npos ||
         (digits > first && digits < text.size() && (text[digits] == '.' || text[digits] == ')')));
    if (opens || c == '\\' || c == '*' || c == '~' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Callers rule out 0 before asking for a name.
std::string SpeakerName(int speaker) { return "Говорящий " + std::to_string(speaker); }

std::string SpeakerLabel(int speaker) { return SpeakerName(speaker) + ":"; }

// Segments without a speaker are skipped in the look back: in speakers 1, 0, 1 the last opens no
// turn, in 1, 0, 2 it does. `i` must be a valid index.
bool OpensTurn(const Transcript& t, size_t i) {
  const int speaker = t.segments[i].speaker;
  if (speaker == 0) return false;
  for (size_t j = i; j-- > 0;) {
    if (t.segments[j].speaker != 0) return t.segments[j].speaker != speaker;
  }
  return true;
}

std::string SegmentText(const Transcript& t, size_t i) {
  const Segment& s = t.segments[i];
  return OpensTurn(t, i) ? SpeakerLabel(s.speaker) + " " + s.text : s.text;
}

std::string TranscriptText(const Transcript& t) {
  std::string out;
  for (size_t i = 0; i < t.segments.size(); ++i)
    JoinPhrase(&out, SegmentText(t, i), t.segments[i].paragraph);
  return out;
}

std::string TranscriptMarkdown(const Transcript& t) {
  std::string out;
  for (size_t i = 0; i < t.segments.size(); ++i) {
    const Segment& s = t.segments[i];
    const bool opens_line = i == 0 || s.paragraph;
    if (i > 0) out += opens_line ? "\n" : " ";
    // After a bold label the words no longer start the line, so "- да" stays as it is there but
    // becomes "\- да" at a line's start. A turn without the paragraph flag stays on the current
    // line.
    if (OpensTurn(t, i))
      out += "**" + SpeakerLabel(s.speaker) + "** " + Literal(s.text, false);
    else
      out += Literal(s.text, opens_line);
  }
  return out;
}

std::vector<exporter::Cue> TranscriptCues(const Transcript& t) {
  std::vector<exporter::Cue> cues;
  int turn = 0;
  for (const Segment& s : t.segments) {
    // Done before empty segments are skipped, so their speaker still counts for the cues after
    // them. Speakers 1, 0, 2 give cues named 1, 1, 2.
    if (s.speaker != 0) turn = s.speaker;
    if (s.text.empty()) continue;
    cues.push_back(
        {Milliseconds(s.from), Milliseconds(s.to), turn != 0 ? SpeakerName(turn) : "", s.text});
  }
  return cues;
}

std::string DumpTranscript(const Transcript& t) {
  // Made an array from the start, so an empty transcript still writes a list, which
  // ParseTranscript requires.
  base::Json segments = base::Json::array();
  for (const Segment& s : t.segments) {
    segments.push_back({{"from", s.from},
                        {"to", s.to},
                        {"speaker", s.speaker},
                        {"paragraph", s.paragraph},
                        {"text", s.text}});
  }
  return base::Dump(base::Json{{"segments", std::move(segments)}});
}

base::Error ParseTranscript(std::string_view json, Transcript* out) {
  const std::optional<base::Json> j = base::Parse(json);
  if (!j || !j->is_object()) return kErrBadTranscript;
  const auto list = j->find("segments");
  if (list == j->end() || !list->is_array()) return kErrBadTranscript;
  // Filled apart from *out, so a bad segment halfway leaves the caller's transcript untouched.
  Transcript t;
  for (const base::Json& item : *list) {
    if (!item.is_object()) return kErrBadTranscript;
    const auto from = item.find("from"), to = item.find("to"), speaker = item.find("speaker"),
               paragraph = item.find("paragraph"), text = item.find("text");
    if (from == item.end() || !from->is_number() || to == item.end() || !to->is_number() ||
        speaker == item.end() || !speaker->is_number_integer() || paragraph == item.end() ||
        !paragraph->is_boolean() || text == item.end() || !text->is_string())
      return kErrBadTranscript;
    Segment s;
    s.from = from->get<double>();
    s.to = to->get<double>();
    // Read as 64 bits and checked before it is narrowed to int, so a huge number is refused
    // instead of wrapping into a valid speaker.
    const auto number = speaker->get<int64_t>();
    if (!std::isfinite(s.from) || !std::isfinite(s.to) || number < 0 || number > 1'000'000)
      return kErrBadTranscript;
    s.speaker = static_cast<int>(number);
    s.paragraph = paragraph->get<bool>();
    s.text = text->get<std::string>();
    t.segments.push_back(std::move(s));
  }
  *out = std::move(t);
  return {};
}

}  // namespace core
