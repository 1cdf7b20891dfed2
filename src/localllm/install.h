// Installing the llama.cpp server: only the pinned release (engine_pins.h),
// only archives whose digest is pinned, each checked before it is unpacked.
//
// InstallEngine:
//   1. GET <api>/repos/ggml-org/llama.cpp/releases/tags/<release> (header
//      User-Agent "slogar-windows", 30 s). Failures: "GitHub не отдал список
//      выпусков: %s"; a body that is no release of that tag: "GitHub вернул
//      непонятный список выпусков".
//   2. PickAsset (assets.h) over the assets whose names are pinned. When
//      only an unpinned asset fits: "для «%s» нет контрольной суммы —
//      установка невозможна"; when none fits: "в выпуске %s нет сборки под
//      Windows (%s); попробуйте «процессор»" ("под Linux" there).
//   3. The build, and for cuda its runtime archive (when the release has
//      one), are downloaded with their pins and unpacked into "bin.new" (the
//      build from the folder that holds the server, the runtime whole); the
//      archive is deleted after each. A mismatch leaves nothing unpacked.
//   4. Without the server in "bin.new": "в архиве %s не оказалось
//      llama-server".
//   5. `while_stopped` stops the running engine and holds off starts while
//      "bin" is swapped for "bin.new"; on any failure the old "bin" stays.
//
// Test builds only (compile definition SLOGAR_TEST_ENGINE_HOOK): the
// environment variable SLOGAR_TEST_ENGINE names a JSON file whose members
// replace parts of the built-in source (ParseTestRelease); other builds
// always use the built-in one.
//
// Runs on the caller's background task and blocks; one install at a time.
// The cancel flag may be set from any thread (kErrCancelled).
#ifndef SLOGAR_LOCALLLM_INSTALL_H_
#define SLOGAR_LOCALLLM_INSTALL_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"
#include "localllm/assets.h"
#include "setup/download.h"

namespace localllm {

// Where the engine comes from.
struct EngineSource {
  std::string api = "https://api.github.com";  // the release listing's host
  std::string release;                         // the tag
  std::map<std::string, std::string> pins;     // asset name → SHA-256; empty digests left out
};

// kEngineRelease and kEnginePins on the public API.
const EngineSource& BuiltinEngineSource();
// The built-in source, or in test builds the one SLOGAR_TEST_ENGINE names
// (read once). A test file that cannot be read gives a source without pins,
// so nothing is installed.
const EngineSource& ActiveEngineSource();

// Overlays a test file on `*out`. The members this package reads (others
// are left to other readers of the same file):
//   "github":  "http://127.0.0.1:<port>"   the release listing's host
//   "release": "<tag>"                     the release to ask for
//   "pins":    {"<asset name>": "<sha256>", ...}   replaces every pin
// "это не JSON" for a text that is no JSON object, "неверный тест движка" for
// a member of a wrong type; `*out` is then untouched.
base::Error ParseTestRelease(std::string_view text, EngineSource* out);

struct EngineDeps {
  std::string dir;  // the engine folder
  setup::Net net;
  std::function<void(const std::string&)> log{};  // may be empty
  // Stops the running engine, runs `swap` while no start can begin, and
  // lets starts go on again. Empty: `swap` runs at once.
  std::function<void(const std::function<void()>& swap)> while_stopped{};
  const EngineSource* source = nullptr;  // null: ActiveEngineSource()
  const AssetRules* rules = nullptr;     // null: NativeRules()
};

base::Error InstallEngine(const EngineDeps& deps, core::Backend backend, setup::Cancel cancel,
                          const setup::Progress& progress);

// The engine's server program in `dir`/bin (for `rules`, else this system's).
std::string ServerPath(const std::string& dir, const AssetRules& rules = NativeRules());
// That file exists.
bool EngineInstalled(const std::string& dir);

// "неизвестная сборка движка: %s".
base::Error UnknownBackend(std::string_view word);

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_INSTALL_H_
