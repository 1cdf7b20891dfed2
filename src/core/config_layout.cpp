/*
 * Builds the paths inside the data directory and answers from the disk whether a package's files
 * are in place. The readiness checks all end in IsFile, for the two models by way of an empty list
 * from MissingFiles. Nothing is cached, so each call sees the disk as it is.
 */
#include "core/config_layout.h"

#include <filesystem>
#include <system_error>

#include "base/path.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Evaluated at compile time, so changing a size in kDiarFiles without kDiarBytes stops the build.
constexpr int64_t DiarBytes() {
  int64_t sum = 0;
  for (const PackageFile& f : kDiarFiles) sum += f.size;
  return sum;
}
static_assert(DiarBytes() == kDiarBytes, "kDiarBytes is the sum of the diarization files");

bool IsFile(const fs::path& path, bool non_empty) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  if (!non_empty) return true;
  const auto size = fs::file_size(path, ec);
  // On an error file_size returns the largest value, so the size alone would pass for non-empty.
  return !ec && size > 0;
}

}  // namespace

std::vector<std::string> MissingFiles(const std::string& folder, std::span<const PackageFile> files,
                                      bool non_empty) {
  const fs::path dir = base::PathFromUtf8(folder);
  std::vector<std::string> missing;
  for (const PackageFile& f : files) {
    if (!IsFile(dir / base::PathFromUtf8(f.name), non_empty)) missing.emplace_back(f.name);
  }
  return missing;
}

std::string DataLayout::Path(std::string_view name) const {
  return base::PathToUtf8(base::PathFromUtf8(dir_) / base::PathFromUtf8(name));
}

std::string DataLayout::RuntimeLibrary() const {
  return base::PathToUtf8(base::PathFromUtf8(RuntimeDir()) /
                          base::PathFromUtf8(NativeRuntimeLibrary()));
}

bool DataLayout::RuntimeReady() const {
  // Size is not checked here, so an empty file counts as present.
  return IsFile(base::PathFromUtf8(RuntimeLibrary()), false);
}

bool DataLayout::SpeechReady() const {
  return MissingFiles(SpeechDir(), kSpeechFiles, true).empty();
}

bool DataLayout::DiarReady() const { return MissingFiles(DiarDir(), kDiarFiles).empty(); }

}  // namespace core
