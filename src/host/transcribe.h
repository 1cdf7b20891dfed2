// The `transcribe` command: a WAV file in, its text out, without windows.
//
//   slogar transcribe FILE.wav --model DIR [--ort LIB] [--threads N] [--live]
//
// Prints the text on standard output and the audio length, the load time and
// the real-time factor on standard error. Any sample rate is converted to the
// model's. With --live the audio goes through the live chunker in 20 ms blocks
// (pause 0.7 s, at least 0.4 s of speech, at most 20 s) and every phrase is
// printed with its times. The library defaults to $SLOGAR_ORT_LIBRARY, else
// the one in the data directory's "ort" folder.
#ifndef SLOGAR_HOST_TRANSCRIBE_H_
#define SLOGAR_HOST_TRANSCRIBE_H_

namespace host {

// `argv[0]` is "transcribe". Returns the exit code: 0 on success, 1 when the
// work failed, 2 for a bad command line.
int TranscribeCommand(int argc, char** argv);

}  // namespace host

#endif  // SLOGAR_HOST_TRANSCRIBE_H_
