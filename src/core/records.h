// Recordings in the data directory's records/ folder: the dictaphone's WAV
// files and imported media, named by their local start time.
//
// ListRecords lists them newest first (the time-stamped names sort that way).
//
// NewRecordWav never overwrites: a name taken already (two recordings in one
// second) gets "-2", "-3", … before ".wav". Thread-safe (the file system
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
// folder is missing or unreadable.
std::vector<Record> ListRecords(const std::string& folder);

// The local time as year-month-day_hours-minutes-seconds
// ("2025-03-07_14-05-09").
std::string StampName(std::chrono::system_clock::time_point t);

// Gives every recording of `folder` whose header disagrees with its length
// (one cut off by a crash or a kill) the header its length says; the names
// (without ".wav") of those repaired, and the errors of those that could not
// be, each as "<name>: <error>". Run at start, before any recording.
std::vector<std::string> RepairRecords(const std::string& folder, std::vector<std::string>* failed);

// Creates `folder`/`stem`.wav (or `stem`-2.wav, … when taken) exclusively as
// a 16000 Hz WAV file.
base::Error NewRecordWav(const std::string& folder, const std::string& stem,
                         std::unique_ptr<asr::WavWriter>* wav, std::string* path);

}  // namespace core

#endif  // SLOGAR_CORE_RECORDS_H_
