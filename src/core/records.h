// Recordings in the data directory's records/ folder: the dictaphone's WAV
// files and imported media, named by their local start time.
//
// ListRecords lists them newest first (the time-stamped names sort that way).
// A record's last transcript lies beside it as <name>.json (SaveTranscript,
// LoadTranscript); DeleteRecord takes both.
//
// NewRecordWav never overwrites: a name taken already (two recordings in one
// second) gets "-2", "-3", … before ".wav", and a new recording never
// inherits the transcript of a deleted one. Thread-safe (the file system
// decides clashes).
//
//   std::unique_ptr<asr::WavWriter> wav;
//   std::string path;
//   if (auto err = core::NewRecordWav(dir + "/records", core::StampName(now), &wav, &path))
//     return err;
#ifndef SLOGAR_CORE_RECORDS_H_
#define SLOGAR_CORE_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/error.h"
#include "core/transcript.h"

namespace core {

// One recording.
struct Record {
  std::string Path;    // full path of the WAV file
  std::string Name;    // file name without ".wav"
  double Seconds = 0;  // (size − 44) ÷ 2 ÷ 16000, never below 0
  int64_t Bytes = 0;   // file size
  bool operator==(const Record&) const = default;
};

// Every file of `folder` whose name ends in ".wav" (lower case) and whose
// size can be read, sorted by Name in descending byte order; empty when the
// folder is missing or unreadable. Other files (transcripts) are skipped.
std::vector<Record> ListRecords(const std::string& folder);

// Where the transcript of the record `wav` is kept: its path with ".json"
// for the ".wav" ending.
std::string TranscriptPath(const std::string& wav);
// Writes `t` as the record's transcript (atomically, replacing the last one).
base::Error SaveTranscript(const std::string& wav, const Transcript& t);
// The record's last transcript; the reader's error when there is none, and
// kErrBadTranscript when the file is not one.
base::Error LoadTranscript(const std::string& wav, Transcript* t);
// Deletes the record's WAV file and, once that is gone, its transcript; true
// when the WAV file was deleted.
bool DeleteRecord(const std::string& wav);

// The record of the WAV file at `path` as it is now (its size read again);
// false when the size cannot be read.
bool ReadRecord(const std::string& path, Record* out);

// The local time as year-month-day_hours-minutes-seconds
// ("2025-03-07_14-05-09").
std::string StampName(std::chrono::system_clock::time_point t);

// Gives every recording of `folder` whose header disagrees with its length
// (one cut off by a crash or a kill) the header its length says; the names
// (without ".wav") of those repaired, and the errors of those that could not
// be, each as "<name>: <error>". Run at start, before any recording.
std::vector<std::string> RepairRecords(const std::string& folder, std::vector<std::string>* failed);

// Creates `folder`/`stem`.wav (or `stem`-2.wav, … when taken) exclusively as
// a 16000 Hz WAV file; a transcript left there under its name is deleted.
base::Error NewRecordWav(const std::string& folder, const std::string& stem,
                         std::unique_ptr<asr::WavWriter>* wav, std::string* path);

}  // namespace core

#endif  // SLOGAR_CORE_RECORDS_H_
