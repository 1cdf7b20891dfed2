// The bodies of the long jobs that are not a live recording: transcribing a
// recording phrase by phrase (optionally labelled by speaker) and converting
// any media file into a new recording. The App runs them on a background task
// under its busy guard; the command-line transcription runs the same bodies
// with no target, from the Transcript the job returns.
//
// A body reports through its JobContext and returns the error that ended it
// (the status line has already said it); it never touches the App. Bodies
// are thread-compatible: one job per context, on the caller's task; the
// context's callbacks are called on that task.
//
// An import is one job from the file to its transcript: the caller takes its
// busy guard once and keeps it through ConvertMedia and the TranscribeFile of
// the new recording on the same task, so no other job can start in between
// and a failed conversion never leaves the user without a message.
//
//   core::JobContext ctx = ...;
//   std::string wav;
//   if (core::ConvertMedia(ctx, decode, dir + "/records", media, &wav)) return;
//   core::Transcript transcript;
//   core::TranscribeFile(ctx, wav, &transcript).IgnoreError();  // already on the status line
#ifndef SLOGAR_CORE_JOBS_H_
#define SLOGAR_CORE_JOBS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "asr/chunker.h"
#include "base/clock.h"
#include "base/error.h"
#include "core/kind.h"
#include "core/transcript.h"
#include "diarize/diarize.h"

namespace core {

// Recognises 16 kHz mono samples.
using RecognizeFn = std::function<base::Error(std::span<const float> samples, std::string* text)>;

// Loads the diarization model once and hands it out.
using DiarizerFn = std::function<base::Error(std::shared_ptr<diarize::Diarizer>* out)>;

// One decoded block: mono samples at `rate`, `progress` as a fraction 0…1 or
// negative when the decoder cannot tell, `duration` in seconds (≤ 0 unknown).
// A returned error ends the decoding with it. Blocks normally share one rate;
// a block at another rate starts a new resampler.
using MediaBlockFn = std::function<base::Error(std::span<const float> samples, int rate,
                                               double progress, double duration)>;
// Decodes a media file block by block (win::DecodeAudio in the program).
using DecodeFn = std::function<base::Error(const std::string& path, const MediaBlockFn& block)>;

// The conversion gave (almost) no audio.
inline const base::Error kErrNoSound =
    base::Error::New("звука в файле нет или он слишком короткий");

struct JobContext {
  std::function<void(const std::string& text, Kind kind)> status;
  RecognizeFn recognize;
  // Null: no speaker labels (diarization off).
  DiarizerFn diarizer;
  // What each recognised part becomes before it is kept («Замены»); speaker
  // labels are put in front afterwards. Null: the text as recognised.
  std::function<std::string(const std::string& text)> replace;
  // How many people talk, when the user said so; 0 lets the model decide.
  int speakers = 0;
  // Speaker labels from chunks 2 s apart instead of 1 s: faster, rougher.
  bool diar_fast = false;
  // Appends a phrase to the job's text and target: a blank before it, or a
  // paragraph break when `paragraph`, none before the first.
  // JoinPhrase does that for a plain text. Null: the caller only wants the
  // Transcript.
  std::function<void(const std::string& text, bool paragraph)> append;
  // Optional: called once, after the speakers are known and before the first
  // append; the caller starts the job's text afresh and takes the target.
  std::function<void()> begin;
  // Required by ConvertMedia: Now paces its status lines, WallNow names the
  // new recording.
  base::Clock* clock = nullptr;
  // Non-zero: end at the next part or block with base::kErrCancelled.
  const std::atomic<int32_t>* stop = nullptr;
  // Tests: told how many samples of a 16 kHz record TranscribeFile holds in
  // memory whenever it reads (0 once the speakers' whole copy is gone).
  std::function<void(int64_t samples)> held;
};

// Appends `phrase` to `*text` with its separator (none for the first, two
// CR LF for a paragraph, else a blank) and returns what was appended.
std::string JoinPhrase(std::string* text, const std::string& phrase, bool paragraph);

// A stretch of a recording to recognise, in seconds; `paragraph`: it begins a
// new paragraph.
struct Part {
  double from = 0;
  double to = 0;
  bool paragraph = false;
  bool operator==(const Part&) const = default;
};

// Cuts 16 kHz samples at their pauses: sections at silences of 2.5 s or more
// (−35 dB); in each section parts of at most 20 s, each ending at the last
// silence of 0.3 s or more that lies over 3 s after its start (else at 20 s).
// The first part of every section but the one at 0 begins a paragraph.
std::vector<Part> PlanParts(std::span<const float> samples);
// The same from the quiet runs of `samples` samples found with the shortest
// pause (0.3 s) as their minimum.
std::vector<Part> PlanParts(std::span<const asr::QuietRun> runs, int64_t samples);

// The speaker who talks longest within [from, to) by the turns; −1 when no
// turn overlaps it. A tie goes to the lower speaker.
int SpeakerOf(const std::vector<diarize::Turn>& turns, double from, double to);

// Transcribes 16 kHz samples of the recording `name` (for status lines):
// speakers when ctx.diarizer is set (kept only when it finds two or more;
// a failure only warns), then part by part: each part with text
// becomes a segment of `*out` with the part's times, and its SegmentText
// goes to ctx.append, so a new "Говорящий N: " label and paragraph come
// whenever the speaker changes (N counts the speakers in the order they
// first speak in the text). Ends with "Готово: <name>, N сл.". A failed
// recognition ends the job with "Не расшифровал: …"; what was appended
// stays, and `*out` holds the segments so far.
base::Error TranscribeSamples(const JobContext& ctx, const std::string& name,
                              const std::vector<float>& samples, Transcript* out);

// Transcribes a WAV file into `*out`. A 16 kHz file is read from the disk a
// piece at a time (a pass for its pauses, then part by part); another rate
// is read whole and resampled to 16 kHz. A file that cannot be read or
// parsed is reported with the reader's text; one that loses samples while
// it is read keeps the segments so far and ends with the reader's text.
base::Error TranscribeFile(const JobContext& ctx, const std::string& path, Transcript* out);

// The file name without its folders (after the last "/" or "\\").
std::string BaseName(const std::string& path);

// The recording name an imported file gets (without the time stamp): its
// name without folders and extension, runs of \ / : * ? " < > | and white
// space as one "_", none at the ends, at most 60 characters.
std::string ImportName(const std::string& path);

// Converts a media file into records_dir/<time>_<name>.wav at 16 kHz
// ("-2", "-3" … when taken; never overwriting), with "Достаю звук из …"
// progress at most every 300 ms. On any failure (the decoder's, the file's,
// less than 0.3 s of sound: kErrNoSound) it reports "Импорт <file>: <error>"
// and leaves no file. `*wav` gets the new file's path.
base::Error ConvertMedia(const JobContext& ctx, const DecodeFn& decode,
                         const std::string& records_dir, const std::string& path, std::string* wav);

}  // namespace core

#endif  // SLOGAR_CORE_JOBS_H_
