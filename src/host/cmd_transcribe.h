// The `transcribe` command: recordings and media files in, their text out,
// without a window, a supervisor or the single-instance lock.
//
//   slogar transcribe [--dir D] [--speakers] [--speaker-count N] [--out FORMAT] [--keep] FILE...
//
// Uses the data folder's recognition packages and reads its config.json
// (asr_threads), never writing it. Each file is decoded into a 16 kHz WAV in
// a temporary folder (with --keep: a new recording in D/records, which keeps
// its transcript beside it as the program's records do) and
// transcribed the way the program transcribes a record: cut at pauses,
// paragraphs after long ones, with --speakers labelled by speaker. The text
// goes to standard output ("== name ==" before each when there are several),
// or with --out to <name>.<FORMAT> in the current folder, never overwriting
// ("<name>-2.md"): txt as printed, md and docx headed by the file's name with
// bold speaker labels, srt and vtt as subtitles.
// Statuses and progress go to standard error. A file that fails is reported
// and the others still run. Exit 0 when every file was transcribed, 1 when
// one failed or the recognition package is missing, 2 for a bad command line.
//
// The developer's form, for one WAV file and a model folder:
//
//   slogar transcribe FILE.wav --model DIR [--ort LIB] [--threads N] [--live]
//
// prints the text on standard output and the audio length, the load time and
// the real-time factor on standard error. Any sample rate is converted to the
// model's. With --live the audio goes through the live chunker in 20 ms blocks
// (pause 0.7 s, at least 0.4 s of speech, at most 20 s) and every phrase is
// printed with its times. The library defaults to $SLOGAR_ORT_LIBRARY, else
// the one in the data directory's "ort" folder.
#ifndef SLOGAR_HOST_CMD_TRANSCRIBE_H_
#define SLOGAR_HOST_CMD_TRANSCRIBE_H_

#include "core/jobs.h"

namespace host {

// `argv[0]` is "transcribe". Returns the exit code: 0 on success, 1 when the
// work failed, 2 for a bad command line. Media files are read by `decode`;
// the first form uses the program's decoder.
int TranscribeCommand(int argc, char** argv);
int TranscribeCommand(int argc, char** argv, const core::DecodeFn& decode);

}  // namespace host

#endif  // SLOGAR_HOST_CMD_TRANSCRIBE_H_
