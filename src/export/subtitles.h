// Subtitles of a transcript: SubRip (.srt) and WebVTT (.vtt) files made from
// timed cues.
//
// Both writers lay the cues out the same way:
// - a cue shows at most kCueLines lines of at most kLineChars characters
//   (code points), broken at blanks into two lines of about equal length; a
//   longer text becomes several cues in a row, which share the cue's time in
//   proportion to their characters (a word longer than a line is cut);
// - blanks, line breaks and control characters in a text or a speaker's name
//   become one blank; a cue with no text left is left out;
// - the cues come out in the order of their start times and never overlap:
//   a cue that starts while the one before still shows ends that one (or,
//   starting with it, waits for its end); times are clamped to
//   0 … 99:59:59.999, and every cue lasts at least 1 ms.
//
// SRT: UTF-8 with a byte-order mark, CR LF line ends, numbered cues, times as
// HH:MM:SS,mmm; "<speaker>: " opens the first cue of every speaker change
// (cues of no known speaker continue the turn around them). The text goes
// in as it stands.
// VTT: "WEBVTT", LF line ends, times as HH:MM:SS.mmm; every cue with a
// speaker opens with the voice tag "<v speaker>"; "&", "<" and ">" are
// written as character references.
//
//   std::vector<exporter::Cue> cues = {{0, 2500, "Говорящий 1", "Добрый день"},
//                                      {2500, 4000, "Говорящий 2", "Здравствуйте"}};
//   std::string srt = exporter::Srt(cues);
//   // "\xEF\xBB\xBF" "1\r\n00:00:00,000 --> 00:00:02,500\r\nГоворящий 1: Добрый день\r\n\r\n2…"
//
// Pure functions: thread-safe.
#ifndef SLOGAR_EXPORT_SUBTITLES_H_
#define SLOGAR_EXPORT_SUBTITLES_H_

#include <cstdint>
#include <span>
#include <string>

namespace exporter {

// One stretch of speech with its text.
struct Cue {
  int64_t from_ms = 0;  // from the start of the recording
  int64_t to_ms = 0;
  // Who speaks ("Говорящий 2"); empty (or blanks only) when not known.
  std::string speaker;
  std::string text;
  bool operator==(const Cue&) const = default;
};

inline constexpr int kLineChars = 42;
inline constexpr int kCueLines = 2;

// The bytes of a .srt file.
std::string Srt(std::span<const Cue> cues);
// The bytes of a .vtt file.
std::string Vtt(std::span<const Cue> cues);

}  // namespace exporter

#endif  // SLOGAR_EXPORT_SUBTITLES_H_
