/*
 * Keeps recordings as plain files, with the folder itself as the only index. Listing and
 * re-reading both derive a Record from the file's name and size, without opening the audio.
 * TranscriptPath ties a WAV file to its transcript, and saving, loading, deleting and creating all
 * go through it, so a change to the naming there reaches them all.
 */
#include "core/records.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/path.h"
#include "win/files.h"

namespace core {

namespace {

// `name` must end in a four-character extension; the last four characters are cut without a look.
Record RecordOf(std::string path, std::string name, uintmax_t size) {
  Record r;
  r.Path = std::move(path);
  r.Name = name.substr(0, name.size() - 4);
  r.Bytes = static_cast<int64_t>(size);
  // 32044 bytes give (32044 - 44) / 2 / 16000 = 1 second. Bytes is signed, so a file shorter than
  // 44 bytes goes negative and is raised to 0 instead of wrapping round.
  r.Seconds = std::max(0.0, static_cast<double>(r.Bytes - 44) / 2 / 16000);
  return r;
}

}  // namespace

std::vector<Record> ListRecords(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<Record> out;
  std::error_code ec;
  fs::directory_iterator it(base::PathFromUtf8(folder), ec);
  // The error_code forms keep a missing folder from throwing. An error midway ends the walk, and
  // the records found so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = base::PathToUtf8(it->path().filename());
    if (!name.ends_with(".wav")) continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);  // fails for folders
    if (size_ec) continue;
    out.push_back(RecordOf(folder + "/" + name, name, size));
  }
  // std::string compares as unsigned bytes.
  std::sort(out.begin(), out.end(),
            [](const Record& a, const Record& b) { return a.Name > b.Name; });
  return out;
}

// "r/a.wav" gives "r/a.json". The match is case-sensitive, so "r/a.WAV" keeps its ending and gives
// "r/a.WAV.json".
std::string TranscriptPath(const std::string& wav) {
  const std::string_view stem = std::string_view(wav).ends_with(".wav")
                                    ? std::string_view(wav).substr(0, wav.size() - 4)
                                    : std::string_view(wav);
  return std::string(stem) + ".json";
}

base::Error SaveTranscript(const std::string& wav, const Transcript& t) {
  return win::WriteFileAtomic(TranscriptPath(wav), DumpTranscript(t), 0644);
}

base::Error LoadTranscript(const std::string& wav, Transcript* t) {
  std::string bytes;
  if (base::Error err = win::ReadFile(TranscriptPath(wav), &bytes)) return err;
  return ParseTranscript(bytes, t);
}

bool DeleteRecord(const std::string& wav) {
  std::error_code ec;
  // remove also returns false, without an error, when the file does not exist; the transcript is
  // then left in place.
  if (!std::filesystem::remove(base::PathFromUtf8(wav), ec) || ec) return false;
  // The result is ignored: a record may have no transcript, and the recording is already gone.
  std::filesystem::remove(base::PathFromUtf8(TranscriptPath(wav)), ec);
  return true;
}

bool ReadRecord(const std::string& path, Record* out) {
  const std::filesystem::path p = base::PathFromUtf8(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  *out = RecordOf(path, base::PathToUtf8(p.filename()), size);
  return true;
}

std::vector<std::string> RepairRecords(const std::string& folder,
                                       std::vector<std::string>* failed) {
  std::vector<std::string> repaired;
  for (const Record& r : ListRecords(folder)) {
    // Reset for each record; one that needed no repair lands in neither list.
    bool done = false;
    if (base::Error err = asr::RepairWavHeader(r.Path, &done)) {
      // Appends without clearing `failed`, and goes on to the next record.
      failed->push_back(r.Name + ": " + err.text());
    } else if (done) {
      repaired.push_back(r.Name);
    }
  }
  return repaired;
}

std::string StampName(std::chrono::system_clock::time_point t) {
  return base::LocalTimeText(t, "%Y-%m-%d_%H-%M-%S");
}

base::Error NewRecordWav(const std::string& folder, const std::string& stem,
                         std::unique_ptr<asr::WavWriter>* wav, std::string* path) {
  base::Error err;
  for (int n = 1; n <= 1000; ++n) {
    std::string candidate = folder + "/" + stem;
    // The first try has no suffix, so the names run stem.wav, stem-2.wav, up to stem-1000.wav.
    if (n > 1) candidate += "-" + std::to_string(n);
    candidate += ".wav";
    // Creating the file is itself the test for a free name; checking first would let two
    // recordings settle on the same one.
    err = asr::NewWavWriter(candidate, 16000, wav);
    std::error_code ec;
    if (!err) {
      // A transcript of that name belongs to a recording that is gone.
      std::filesystem::remove(base::PathFromUtf8(TranscriptPath(candidate)), ec);
      *path = candidate;
      return {};
    }
    // symlink_status does not follow links, so a dangling link still counts as a taken name and
    // the next number is tried.
    if (!std::filesystem::exists(
            std::filesystem::symlink_status(base::PathFromUtf8(candidate), ec)))
      return err;  // not a clash: the folder is missing or not writable
  }
  // Reached only when all 1000 names clash; the error is that of the last attempt.
  return err;
}

}  // namespace core
