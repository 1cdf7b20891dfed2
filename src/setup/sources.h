// The public sources of the model packages: for every file, where it is
// published (an address at a pinned revision), its size and SHA-256, its
// licence and what the installer changes in it.
//
// The speech model's five files and the speaker model's files come straight
// from their projects' public repositories on the Hugging Face hub; the
// speaker-embedding network is split on this computer into the trunk and the
// head the diarizer loads. Two speaker files lie in a gated repository: they
// need the user's access token, which goes to the hub only.
//
// Test builds only (compile definition SLOGAR_TEST_SOURCES_HOOK): the
// environment variable SLOGAR_TEST_SOURCES names a JSON file that replaces
// addresses, sizes and digests (see ParseTestSources), so that tests point
// the table at loopback servers. Other builds always use the built-in table.
//
// Plain data; thread-compatible.
//
//   const setup::PublicSources& src = setup::ActiveSources();
//   std::cout << setup::SourcesText(src.speech, src.diar);
#ifndef SLOGAR_SETUP_SOURCES_H_
#define SLOGAR_SETUP_SOURCES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace setup {

// One published file.
struct PublicFile {
  std::string target;    // its name in the package folder
  std::string url;       // the published address at its revision
  int64_t size = 0;      // bytes
  std::string sha256;    // lower-case hex
  std::string project;   // "owner/name" on the hub
  std::string revision;  // the pinned commit
  std::string licence;
  std::string changed;  // what the installer changes; empty when taken as published
  bool gated = false;   // needs the hub's access token
  bool split = false;   // the speaker network: split into kSplitOutputs, then deleted
  bool operator==(const PublicFile&) const = default;
};

// What the split of the speaker network leaves, in the diarizer's order.
inline constexpr std::string_view kSplitTrunk = "embedding.onnx";
inline constexpr std::string_view kSplitHead = "embedding_head.npz";

struct PublicSources {
  std::vector<PublicFile> speech;  // the files of the speech model, in its order
  std::vector<PublicFile> diar;    // the speaker model's downloads
  // The one origin ("https://host[:port]") the access token may be sent to.
  std::string hub = "https://huggingface.co";
  // A test's runtime archive: address and digest (replaced only when set).
  bool ort_replaced = false;
  std::string ort_url;
  std::string ort_sha256;
};

// The built-in table.
const PublicSources& BuiltinSources();
// The table in use: the built-in one, or in test builds the file that
// SLOGAR_TEST_SOURCES names (read once). A test file that cannot be read
// gives a table without addresses, so nothing reaches the real hosts.
const PublicSources& ActiveSources();

// Overlays a test file's text on `*out`: {"hub": origin, "ort": {"url",
// "sha256"}, "files": [{"target", "url", "size", "sha256"}, ...]}, each file
// replacing the fields it names of the built-in file with that target.
base::Error ParseTestSources(std::string_view text, PublicSources* out);

// The record of sources as text for people: every file's address, revision,
// licence and what was changed. Written as SOURCES.txt into the folders.
std::string SourcesText(const std::vector<PublicFile>& files);
inline constexpr std::string_view kSourcesFile = "SOURCES.txt";

}  // namespace setup

#endif  // SLOGAR_SETUP_SOURCES_H_
