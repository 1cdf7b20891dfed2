#include "core/transcript.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/json.h"
#include "core/jobs.h"

namespace core {

std::string SpeakerLabel(int speaker) { return "Говорящий " + std::to_string(speaker) + ":"; }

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

std::string DumpTranscript(const Transcript& t) {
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
