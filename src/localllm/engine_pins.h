// The llama.cpp server builds this program installs: one release of the
// project's public repository and the SHA-256 of each archive it may take
// from it. Nothing else is ever downloaded and run: an asset without a
// digest here cannot be installed, and a slot left empty (a build not yet
// checked) fails closed.
//
// The digests were taken from the public setup scripts of two unrelated
// projects that install the same release; each is to be checked once on a
// connected machine (the server started with the program's arguments).
// Constants only.
#ifndef SLOGAR_LOCALLLM_ENGINE_PINS_H_
#define SLOGAR_LOCALLLM_ENGINE_PINS_H_

#include <string_view>

namespace localllm {

// The release tag (27 October 2026).
inline constexpr std::string_view kEngineRelease = "b11938";

struct EnginePin {
  std::string_view asset;   // the asset's name in the release
  std::string_view sha256;  // lower-case hex; empty: not checked, never installed
};

inline constexpr EnginePin kEnginePins[] = {
    {"llama-b11938-bin-ubuntu-x64.tar.gz",
     "0206adf559a226dfcafadf8051a91f1f813cf53b2ad570b1262658f1fddaefa4"},
    {"llama-b11938-bin-ubuntu-vulkan-x64.tar.gz", ""},
    {"llama-b11938-bin-ubuntu-cuda-12.8-x64.tar.gz", ""},
    {"cudart-llama-bin-ubuntu-cuda-12.8-x64.tar.gz", ""},
    {"llama-b11938-bin-win-cpu-x64.zip",
     "9e2fc62604446d86809ca09094d3c7a7329b723bda636e4bbd23c3ce62cb77dc"},
    {"llama-b11938-bin-win-vulkan-x64.zip",
     "9ecd072c6e785fa2b932229c86f845695198195c4f29b99b85ed42dccb022aa6"},
    {"llama-b11938-bin-win-cuda-12.4-x64.zip",
     "91e8c63d59c080ea1b4f042911489b27d3ee019f323bc0556111c83dcab410c8"},
    {"cudart-llama-bin-win-cuda-12.4-x64.zip",
     "8c79a9b226de4b3cacfd1f83d24f962d0773be79f1e7b75c6af4ded7e32ae1d6"},
};

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_ENGINE_PINS_H_
