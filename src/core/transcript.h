// Transcript: what a transcription found, as data: the recognised stretches
// of a recording in order, each with its times, its speaker and whether it
// begins a paragraph. The text the program shows is derived from it by
// TranscriptText, so every other form (TranscriptMarkdown for documents,
// TranscriptCues for subtitles) is made from the same segments and still
// reads the same.
//
// A speaker's turn opens at a segment whose speaker is known and differs from
// the last known one before it; the text puts "Говорящий N: " in front of
// that segment. A segment of no known speaker continues the turn around it.
//
//   core::Transcript t;
//   t.segments.push_back({0, 14, 1, true, "Добрый день"});
//   t.segments.push_back({14, 33, 2, true, "Здравствуйте"});
//   TranscriptText(t);  // "Говорящий 1: Добрый день\r\n\r\nГоворящий 2: Здравствуйте"
//
// Records keep their last transcript as JSON beside the WAV file
// (records.h); DumpTranscript and ParseTranscript are that form.
//
// Plain values and pure functions: thread-compatible.
#ifndef SLOGAR_CORE_TRANSCRIPT_H_
#define SLOGAR_CORE_TRANSCRIPT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/subtitles.h"

namespace core {

// One recognised stretch of a recording.
struct Segment {
  double from = 0;  // seconds from the start of the recording
  double to = 0;    // seconds; the stretch that was recognised ends here
  // 1, 2, … numbering the speakers in the order they first speak in the
  // transcript; 0 when not known (no speakers, or none heard in it).
  int speaker = 0;
  // A new paragraph begins with this segment; the first segment always has it.
  bool paragraph = false;
  std::string text;  // the recognised words, without a label
  bool operator==(const Segment&) const = default;
};

struct Transcript {
  std::vector<Segment> segments;
  bool operator==(const Transcript&) const = default;
};

// The file is not a transcript: not JSON, or fields missing or of the wrong
// type.
inline const base::Error kErrBadTranscript = base::Error::New("расшифровка повреждена");

// "Говорящий N", the speaker as every form of the transcript names them.
std::string SpeakerName(int speaker);
// "Говорящий N:", the label a speaker's turn opens with.
std::string SpeakerLabel(int speaker);

// True when segment `i` opens a speaker's turn (see above).
bool OpensTurn(const Transcript& t, size_t i);

// Segment `i` as the text reads: its words, after "Говорящий N: " when it
// opens a turn.
std::string SegmentText(const Transcript& t, size_t i);

// The transcript as the program shows it: the segments' texts joined by a
// blank, or by two CR LF where a paragraph begins.
std::string TranscriptText(const Transcript& t);

// The transcript as editor Markdown: the same paragraphs, one a line, with
// the labels in bold ("**Говорящий 1:** Добрый день"). The words read as
// they are: marks in them ("*", "~", "<", a "#" or "1." opening a line) are
// escaped, and line breaks in a segment become blanks.
std::string TranscriptMarkdown(const Transcript& t);

// The transcript as subtitle cues: one per segment with text, its times in
// whole milliseconds, named by the speaker of the turn it is in ("" before
// the first known one).
std::vector<exporter::Cue> TranscriptCues(const Transcript& t);

// {"segments": [{"from", "to", "speaker", "paragraph", "text"}, …]}
std::string DumpTranscript(const Transcript& t);
// Reads DumpTranscript's form; unknown keys are ignored. kErrBadTranscript
// for anything else.
base::Error ParseTranscript(std::string_view json, Transcript* out);

}  // namespace core

#endif  // SLOGAR_CORE_TRANSCRIPT_H_
