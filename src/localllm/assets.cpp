/*
 * Rates release file names by substring search and picks the engine build and, for CUDA, its
 * runtime archive, both as indexes into the caller's list. PickAsset runs AssetScore over every
 * name and looks for a runtime in a second pass, only once a CUDA build has been found. The only
 * lasting state is the constant rules of each system, built on first use.
 */
#include "localllm/assets.h"

#include <initializer_list>

#include "base/utf8.h"

namespace localllm {
namespace {

bool HasAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool HasAll(std::string_view s, const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (s.find(w) == std::string_view::npos) return false;
  }
  return true;
}

bool IsArchive(std::string_view s) { return s.ends_with(".zip") || s.ends_with(".tar.gz"); }

bool Cuda12(std::string_view s) { return HasAny(s, {"cu12", "cuda-12", "cuda12"}); }

// Expects a name that is already lower-cased, because the searched words are lower case; PickAsset
// does that before the call.
bool IsCudart(std::string_view lower, const AssetRules& rules) {
  return IsArchive(lower) && lower.find("cudart") != std::string_view::npos &&
         HasAll(lower, rules.words) && !HasAny(lower, {"arm64", "aarch64"});
}

}  // namespace

const AssetRules& WindowsRules() {
  static const AssetRules rules{"Windows", {"win"}, "llama-server.exe", "llama.zip", true};
  return rules;
}

const AssetRules& LinuxRules() {
  static const AssetRules rules{"Linux", {"ubuntu", "x64"}, "llama-server", "llama.tar.gz", false};
  return rules;
}

const AssetRules& NativeRules() {
#ifdef _WIN32
  return WindowsRules();
#else
  return LinuxRules();
#endif
}

int AssetScore(std::string_view name, core::Backend backend, const AssetRules& rules) {
  const std::string lower = base::utf8::Lower(name);
  // The view points into `lower`, which therefore has to stay alive and unchanged until the score
  // is returned.
  const std::string_view s = lower;
  if (!IsArchive(s) || HasAny(s, {"cudart", "src", "source", "sha256", ".txt"}) ||
      !HasAll(s, rules.words) || HasAny(s, {"arm64", "aarch64"}))
    return 0;
  switch (backend) {
    case core::Backend::kCuda:
      if (!HasAny(s, {"cuda", "cu11", "cu12", "cu13"})) return 0;
      return Cuda12(s) ? 15 : 10;
    case core::Backend::kVulkan:
      return s.find("vulkan") != std::string_view::npos ? 10 : 0;
    case core::Backend::kCpu:
      break;
  }
  if (HasAny(s, {"cuda", "cu11", "cu12", "cu13", "vulkan", "hip", "rocm", "sycl", "opencl",
                 "openvino", "musa", "cann"}))
    return 0;
  // Names with an accelerator word are gone by now, so "cpu" and "avx512" alone decide the score.
  const bool cpu = s.find("cpu") != std::string_view::npos;
  const bool avx512 = s.find("avx512") != std::string_view::npos;
  if (cpu) return avx512 ? 12 : 15;
  return avx512 ? 7 : 10;
}

AssetPick PickAsset(const std::vector<Asset>& assets, core::Backend backend,
                    const AssetRules& rules) {
  AssetPick pick;
  int best = 0;
  for (size_t i = 0; i < assets.size(); ++i) {
    const int score = AssetScore(assets[i].name, backend, rules);
    // The strict comparison keeps the first of equal scores, and with `best` starting at 0 an
    // unusable name is never taken.
    if (score > best) {
      best = score;
      pick.main = static_cast<int>(i);
    }
  }
  if (backend != core::Backend::kCuda || pick.main < 0) return pick;
  for (size_t i = 0; i < assets.size(); ++i) {
    const std::string lower = base::utf8::Lower(assets[i].name);
    if (!IsCudart(lower, rules)) continue;
    // With runtimes for 11.7 at index 0 and 12.2 at index 2, cudart goes from -1 to 0 and then to
    // 2.
    if (pick.cudart < 0 || Cuda12(lower)) pick.cudart = static_cast<int>(i);
  }
  return pick;
}

}  // namespace localllm
