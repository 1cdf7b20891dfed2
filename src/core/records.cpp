#include "core/records.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/clock.h"
#include "base/path.h"

namespace core {

std::vector<Record> ListRecords(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<Record> out;
  std::error_code ec;
  fs::directory_iterator it(base::PathFromUtf8(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = base::PathToUtf8(it->path().filename());
    if (!name.ends_with(".wav")) continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);  // fails for folders
    if (size_ec) continue;
    Record r;
    r.Path = folder + "/" + name;
    r.Name = name.substr(0, name.size() - 4);
    r.Bytes = static_cast<int64_t>(size);
    r.Seconds = std::max(0.0, static_cast<double>(r.Bytes - 44) / 2 / 16000);
    out.push_back(std::move(r));
  }
  // std::string compares as unsigned bytes.
  std::sort(out.begin(), out.end(),
            [](const Record& a, const Record& b) { return a.Name > b.Name; });
  return out;
}

std::vector<std::string> RepairRecords(const std::string& folder,
                                       std::vector<std::string>* failed) {
  std::vector<std::string> repaired;
  for (const Record& r : ListRecords(folder)) {
    bool done = false;
    if (base::Error err = asr::RepairWavHeader(r.Path, &done)) {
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
    if (n > 1) candidate += "-" + std::to_string(n);
    candidate += ".wav";
    err = asr::NewWavWriter(candidate, 16000, wav);
    if (!err) {
      *path = candidate;
      return {};
    }
    std::error_code ec;
    if (!std::filesystem::exists(
            std::filesystem::symlink_status(base::PathFromUtf8(candidate), ec)))
      return err;  // not a clash: the folder is missing or not writable
  }
  return err;
}

}  // namespace core
