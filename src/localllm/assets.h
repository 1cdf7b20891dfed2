// Choosing the llama.cpp build that fits this computer among a release's
// assets. The rules of each system are data (AssetRules), so both systems'
// choices are tested anywhere.
//
// AssetScore rates one asset name for a backend (0 = unusable):
//   1. the name (lower-cased) ends in ".zip" or ".tar.gz", holds none of
//      "cudart", "src", "source", "sha256", ".txt", "arm64", "aarch64", and
//      holds every word of the system (Windows: "win"; Linux: "ubuntu" and
//      "x64");
//   2. cuda: one of "cuda", "cu11", "cu12", "cu13" is needed; 15 for CUDA 12
//      ("cu12", "cuda-12", "cuda12"), else 10;
//   3. vulkan: 10 with "vulkan", else 0;
//   4. cpu: 0 with any accelerator word ("cuda", "cu11", "cu12", "cu13",
//      "vulkan", "hip", "rocm", "sycl", "opencl", "openvino", "musa", "cann");
//      otherwise 15 for "cpu" without "avx512", 12 for both, 10 for neither,
//      7 for "avx512" alone.
// PickAsset takes the best score above 0 (the first on a tie) and, for cuda,
// the CUDA runtime archive: the first name with "cudart" and the system's
// words (no arm64), replaced by a later CUDA 12 one.
//
// Pure functions; thread-safe.
//
//   localllm::AssetPick pick = localllm::PickAsset(release.assets, core::Backend::kCuda,
//                                                  localllm::NativeRules());
//   if (pick.main < 0) ...;
#ifndef SLOGAR_LOCALLLM_ASSETS_H_
#define SLOGAR_LOCALLLM_ASSETS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace localllm {

// One file of a release (JSON `name`, `browser_download_url`).
struct Asset {
  std::string name;
  std::string url;
  bool operator==(const Asset&) const = default;
};

// A release (JSON `tag_name`, `assets`).
struct Release {
  std::string tag;
  std::vector<Asset> assets;
};

// What differs between the systems.
struct AssetRules {
  std::string_view system;              // for messages: "под Windows"
  std::vector<std::string_view> words;  // every one must be in a usable name
  std::string_view server;              // the server's file name in "bin"
  std::string_view download;            // the temporary archive in the engine folder
  bool zip = false;                     // the builds are zip (else tar.gz) archives
};

const AssetRules& WindowsRules();
const AssetRules& LinuxRules();
// The rules of the system this program runs on.
const AssetRules& NativeRules();

int AssetScore(std::string_view name, core::Backend backend, const AssetRules& rules);

struct AssetPick {
  int main = -1;    // index of the build; -1 when none fits
  int cudart = -1;  // cuda only: index of the runtime archive; -1 when none
  bool operator==(const AssetPick&) const = default;
};

AssetPick PickAsset(const std::vector<Asset>& assets, core::Backend backend,
                    const AssetRules& rules);

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_ASSETS_H_
