// The options of the program's own engine.
//
// Test builds only (compile definition SLOGAR_TEST_ENGINE_HOOK): the
// environment variable SLOGAR_TEST_ENGINE names a JSON file that replaces
// the server, the port and the address handed out (see ParseTestEngine), so
// that tests run the program against fake-llm on a loopback port of their
// own. A test file that cannot be read leaves a server path that does not
// exist, so nothing real starts. Other builds always use the defaults.
//
//   localllm::Manager engine(localllm::ProgramEngine(layout.BrainDir(), log));
#ifndef SLOGAR_LOCALLLM_ENGINE_OPTIONS_H_
#define SLOGAR_LOCALLLM_ENGINE_OPTIONS_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "localllm/manager.h"

namespace localllm {

// The defaults over the engine folder `dir` with `log`; in test builds the
// file of SLOGAR_TEST_ENGINE over them (read at every call).
ManagerOptions ProgramEngine(std::string dir, std::function<void(const std::string&)> log);

// Overlays a test file's text on `*out`: {"exe": path, "port": N,
// "api_base": address}, each member optional.
base::Error ParseTestEngine(std::string_view text, ManagerOptions* out);

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_ENGINE_OPTIONS_H_
