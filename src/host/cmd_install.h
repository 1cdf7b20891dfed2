// `slogar install [--dir D] [--speakers [--hf-token-stdin]] [FILE...]`,
// `slogar install [--dir D] [--engine] [--backend B] [--llm ID|ADDRESS]` and
// `slogar install --sources`: installs the packages without the window or
// without a connection, or prints where their files come from.
//
// --engine installs the local language-model engine (llama.cpp) of the
// configured build, or of build B (cpu, cuda, vulkan; stored in the
// settings); --llm downloads a model of the catalogue or a ".gguf" address
// and makes it the local brain's model (`local_model`). With either only
// the engine's parts are installed.
//
// With files, each is installed from disk (recognised by digest or name);
// without, the missing recognition packages are downloaded (with --speakers
// the diarization package too) with a progress line on standard error. The
// gated speaker files take the Hugging Face token stored in the settings, or
// with --hf-token-stdin the first line of standard input (a token never
// travels on the command line). Exit 0 when installed, 1 with the Russian
// reason otherwise. Runs on the start thread; the downloads run on it too.
//
//   if (argc > 1 && std::string(argv[1]) == "install") return InstallCommand(argc - 1, argv + 1);
#ifndef SLOGAR_HOST_CMD_INSTALL_H_
#define SLOGAR_HOST_CMD_INSTALL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/config.h"
#include "localllm/install.h"
#include "setup/packages.h"
#include "win/http.h"

namespace host {

// argv[0] is "install".
int InstallCommand(int argc, char** argv);

// What the command needs from outside; tests give their own.
struct InstallDeps {
  win::Http* http;
  base::Clock* clock;
  base::Sleeper* sleeper;
  // The package table for a data folder (its configured download bases).
  std::function<setup::Packages(const std::string& dir)> packages;
  // Takes the data folder's single-instance lock for the rest of the command;
  // false when the program itself holds it.
  std::function<bool(const std::string& dir)> lock_folder;
  // Set to non-zero on Ctrl+C (the command then stops and keeps part files).
  std::atomic<int32_t>* cancel = nullptr;
  // The hub token stored in a data folder's settings; empty when none.
  std::function<std::string(const std::string& dir)> stored_token{};
  std::istream* in = nullptr;   // standard input (--hf-token-stdin)
  std::ostream* out = nullptr;  // standard output (--sources)
  // Changes a data folder's settings and saves them (--backend, --llm);
  // empty: nothing is stored.
  std::function<base::Error(const std::string& dir, const std::function<void(core::Config&)>&)>
      update_config{};
  // Where the engine comes from; null: localllm::ActiveEngineSource().
  const localllm::EngineSource* engine_source = nullptr;
};

// `args` without "install". Messages go to `err`.
int RunInstall(const std::vector<std::string>& args, InstallDeps& deps, std::ostream& err);

}  // namespace host

#endif  // SLOGAR_HOST_CMD_INSTALL_H_
