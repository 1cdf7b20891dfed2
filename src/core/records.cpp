#include "core/records.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/path.h"

namespace core {

std::string StampName(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return buf;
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
    if (!std::filesystem::exists(std::filesystem::symlink_status(base::PathFromUtf8(candidate), ec)))
      return err;  // not a clash: the folder is missing or not writable
  }
  return err;
}

}  // namespace core
