/*
 * Checks the asset rules with tables of real and made-up file names. One test scores single names,
 * one runs PickAsset over a full release listing, and one uses short lists that each isolate a
 * tie, a missing build or a runtime choice. Each row chooses or implies its rules explicitly
 * instead of calling NativeRules, so the expected results don't depend on the system that runs the
 * tests.
 */
#include "localllm/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace localllm {
namespace {

using core::Backend;

// The names of release b11938's assets (the public listing), in its order.
const std::vector<std::string> kB11938 = {
    "cudart-llama-bin-win-cuda-12.4-x64.zip",
    "cudart-llama-bin-win-cuda-13.1-x64.zip",
    "llama-b11938-bin-910b-openEuler-x86-aclgraph.tar.gz",
    "llama-b11938-bin-macos-arm64.tar.gz",
    "llama-b11938-bin-macos-x64.tar.gz",
    "llama-b11938-bin-ubuntu-arm64.tar.gz",
    "llama-b11938-bin-ubuntu-rocm-7.0-x64.tar.gz",
    "llama-b11938-bin-ubuntu-s390x.tar.gz",
    "llama-b11938-bin-ubuntu-vulkan-x64.tar.gz",
    "llama-b11938-bin-ubuntu-x64.tar.gz",
    "llama-b11938-bin-win-cpu-arm64.zip",
    "llama-b11938-bin-win-cpu-x64.zip",
    "llama-b11938-bin-win-cuda-12.4-x64.zip",
    "llama-b11938-bin-win-cuda-13.1-x64.zip",
    "llama-b11938-bin-win-hip-radeon-x64.zip",
    "llama-b11938-bin-win-opencl-adreno-arm64.zip",
    "llama-b11938-bin-win-sycl-x64.zip",
    "llama-b11938-bin-win-vulkan-x64.zip",
    "llama-b11938-xcframework.zip",
    "llama-b11938-src.tar.gz",
};

// Keeps the order of `names`, so an index returned by PickAsset is also valid in the list of
// names. NameAt relies on this.
std::vector<Asset> Assets(const std::vector<std::string>& names) {
  std::vector<Asset> out;
  for (const std::string& n : names) out.push_back({n, "https://example.org/" + n});
  return out;
}

// Turns the -1 of a missing pick into an empty string, so a table can write "" for "nothing
// chosen". A non-negative index is used unchecked and must come from a list of the same length.
std::string NameAt(const std::vector<std::string>& names, int i) { return i < 0 ? "" : names[i]; }

TEST(AssetScore, RulesOfBothSystems) {
  struct Case {
    const char* name;
    Backend backend;
    bool linux_rules;
    int score;
  };
  // Several rows differ from a usable name in one detail, to show which rule refuses them. The
  // ".7z" name fails only by its ending, and "src-win.zip" has a valid ending and the system's
  // word, so only "src" brings it to 0. The upper-case row expects the same 15 as its lower-case
  // twin, which holds because AssetScore lower-cases first. The "s390x" row gives 0 because that
  // text doesn't contain "x64".
  const Case cases[] = {
      // Windows: the processor builds.
      {"llama-b11938-bin-win-cpu-x64.zip", Backend::kCpu, false, 15},
      {"llama-b11938-bin-win-x64.zip", Backend::kCpu, false, 10},
      {"llama-b11938-bin-win-avx512-cpu-x64.zip", Backend::kCpu, false, 12},
      {"llama-b11938-bin-win-avx512-x64.zip", Backend::kCpu, false, 7},
      {"llama-b11938-bin-win-cpu-arm64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-cpu-aarch64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-vulkan-x64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-hip-radeon-x64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-sycl-x64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-opencl-adreno-arm64.zip", Backend::kCpu, false, 0},
      {"llama-b11938-bin-ubuntu-x64.tar.gz", Backend::kCpu, false, 0},
      {"LLAMA-B11938-BIN-WIN-CPU-X64.ZIP", Backend::kCpu, false, 15},
      {"llama-b11938-bin-win-cpu-x64.zip.sha256", Backend::kCpu, false, 0},
      {"llama-b11938-bin-win-cpu-x64.7z", Backend::kCpu, false, 0},
      {"llama-b11938-src-win.zip", Backend::kCpu, false, 0},
      // Windows: the graphics builds.
      {"llama-b11938-bin-win-cuda-12.4-x64.zip", Backend::kCuda, false, 15},
      {"llama-b11938-bin-win-cuda-13.1-x64.zip", Backend::kCuda, false, 10},
      {"llama-b11938-bin-win-cu11.7-x64.zip", Backend::kCuda, false, 10},
      {"cudart-llama-bin-win-cuda-12.4-x64.zip", Backend::kCuda, false, 0},
      {"llama-b11938-bin-win-cpu-x64.zip", Backend::kCuda, false, 0},
      {"llama-b11938-bin-win-vulkan-x64.zip", Backend::kVulkan, false, 10},
      {"llama-b11938-bin-win-cuda-12.4-x64.zip", Backend::kVulkan, false, 0},
      // Linux: "ubuntu" and "x64" are needed.
      {"llama-b11938-bin-ubuntu-x64.tar.gz", Backend::kCpu, true, 10},
      {"llama-b11938-bin-ubuntu-s390x.tar.gz", Backend::kCpu, true, 0},
      {"llama-b11938-bin-ubuntu-arm64.tar.gz", Backend::kCpu, true, 0},
      {"llama-b11938-bin-ubuntu-rocm-7.0-x64.tar.gz", Backend::kCpu, true, 0},
      {"llama-b11938-bin-ubuntu-vulkan-x64.tar.gz", Backend::kCpu, true, 0},
      {"llama-b11938-bin-ubuntu-vulkan-x64.tar.gz", Backend::kVulkan, true, 10},
      {"llama-b11938-bin-ubuntu-cuda-12.8-x64.tar.gz", Backend::kCuda, true, 15},
      {"llama-b11938-bin-macos-x64.tar.gz", Backend::kCpu, true, 0},
      {"llama-b11938-bin-win-cpu-x64.zip", Backend::kCpu, true, 0},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what tells which name and backend failed.
    SCOPED_TRACE(std::string(c.name) + " " + std::string(core::Word(c.backend)));
    EXPECT_EQ(AssetScore(c.name, c.backend, c.linux_rules ? LinuxRules() : WindowsRules()),
              c.score);
  }
}

TEST(PickAsset, ReleaseB11938) {
  struct Case {
    Backend backend;
    bool linux_rules;
    std::string main;
    std::string cudart;
  };
  // For CUDA under Windows the builds at indexes 12 and 13 score 15 and 10, so 12 is chosen. The
  // runtime at index 0 is taken first, and the one at index 1 doesn't replace it, as it isn't for
  // CUDA 12. For the processor under Linux only index 9 scores above 0: the rocm and vulkan names
  // hold accelerator words, and the others lack "ubuntu" or "x64" or are arm64.
  const Case cases[] = {
      {Backend::kCpu, false, "llama-b11938-bin-win-cpu-x64.zip", ""},
      {Backend::kVulkan, false, "llama-b11938-bin-win-vulkan-x64.zip", ""},
      {Backend::kCuda, false, "llama-b11938-bin-win-cuda-12.4-x64.zip",
       "cudart-llama-bin-win-cuda-12.4-x64.zip"},
      {Backend::kCpu, true, "llama-b11938-bin-ubuntu-x64.tar.gz", ""},
      {Backend::kVulkan, true, "llama-b11938-bin-ubuntu-vulkan-x64.tar.gz", ""},
      {Backend::kCuda, true, "", ""},  // this release has no Linux CUDA build
  };
  const std::vector<Asset> assets = Assets(kB11938);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(core::Word(c.backend)) + (c.linux_rules ? " linux" : " windows"));
    AssetPick pick = PickAsset(assets, c.backend, c.linux_rules ? LinuxRules() : WindowsRules());
    // Comparing names instead of indexes keeps the table readable and makes a failure show the
    // file that was chosen.
    EXPECT_EQ(NameAt(kB11938, pick.main), c.main);
    EXPECT_EQ(NameAt(kB11938, pick.cudart), c.cudart);
  }
}

TEST(PickAsset, TiesRuntimesAndReleasesWithoutAFit) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Backend backend;
    int main;
    int cudart;
  };
  // The expected numbers are indexes into the row's own `names`. In the avx512 row the four names
  // score 7, 10, 15 and 12, so index 2 wins; in the tie row both score 10 and index 0 stays. In
  // the last row a usable CUDA runtime is present, yet cudart stays -1 because the backend is
  // Vulkan.
  const Case cases[] = {
      {"a tie goes to the first",
       {"llama-bin-win-x64.zip", "llama-bin-win-noavx-x64.zip"},
       Backend::kCpu,
       0,
       -1},
      {"the plain cpu build beats avx512 and no-word builds",
       {"llama-bin-win-avx512-x64.zip", "llama-bin-win-x64.zip", "llama-bin-win-cpu-x64.zip",
        "llama-bin-win-cpu-avx512-x64.zip"},
       Backend::kCpu,
       2,
       -1},
      {"an arm64-only release has nothing",
       {"llama-bin-win-cpu-arm64.zip", "llama-bin-win-opencl-adreno-arm64.zip",
        "cudart-llama-bin-win-cuda-12.4-arm64.zip"},
       Backend::kCpu,
       -1,
       -1},
      {"cuda on an arm64-only release has nothing either",
       {"llama-bin-win-cuda-12.4-arm64.zip", "cudart-llama-bin-win-cuda-12.4-arm64.zip"},
       Backend::kCuda,
       -1,
       -1},
      {"a later CUDA 12 runtime replaces the first runtime",
       {"cudart-llama-bin-win-cuda-11.7-x64.zip", "llama-bin-win-cuda-12.4-x64.zip",
        "cudart-llama-bin-win-cu12.2-x64.zip"},
       Backend::kCuda,
       1,
       2},
      {"without a CUDA 12 runtime the first one stays",
       {"cudart-llama-bin-win-cuda-11.7-x64.zip", "cudart-llama-bin-win-cuda-13.1-x64.zip",
        "llama-bin-win-cuda-13.1-x64.zip"},
       Backend::kCuda,
       2,
       0},
      {"a build without a runtime archive",
       {"llama-bin-win-cuda-12.4-x64.zip"},
       Backend::kCuda,
       0,
       -1},
      {"no runtime for other backends",
       {"cudart-llama-bin-win-cuda-12.4-x64.zip", "llama-bin-win-vulkan-x64.zip"},
       Backend::kVulkan,
       1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparison covers both fields of AssetPick, so a runtime chosen where none belongs fails
    // the row even when the build is right. The parentheses around the expected value are needed:
    // without them the macro would split its arguments at the comma inside the braces.
    EXPECT_EQ(PickAsset(Assets(c.names), c.backend, WindowsRules()), (AssetPick{c.main, c.cudart}));
  }
}

}  // namespace
}  // namespace localllm
