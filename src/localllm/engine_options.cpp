/*
 * Fills the manager's options for one engine folder and, in test builds, lays a JSON file over
 * them. ProgramEngine sets the folder and log first, then lets ParseTestEngine replace the server,
 * port or address.
 */
#include "localllm/engine_options.h"

#include <optional>
#include <utility>

#include "base/json.h"
#include "win/files.h"
#include "win/system.h"

namespace localllm {

ManagerOptions ProgramEngine(std::string dir, std::function<void(const std::string&)> log) {
  ManagerOptions o;
  o.dir = std::move(dir);
  o.log = std::move(log);
#ifdef SLOGAR_TEST_ENGINE_HOOK
  std::optional<std::string> path = win::GetEnv("SLOGAR_TEST_ENGINE");
  if (path && !path->empty()) {
    std::string text;
    if (!win::ReadFile(*path, &text).ok() || !ParseTestEngine(text, &o).ok()) {
      o.exe = o.dir + "/bin/unreadable-test-engine/llama-server";
    }
  }
#endif
  return o;
}

base::Error ParseTestEngine(std::string_view text, ManagerOptions* out) {
  const base::Error bad = base::Error::New("неверный файл движка");
  std::optional<base::Json> j = base::Parse(text);
  if (!j || !j->is_object()) return bad;
  // Members are applied to a copy, so a bad one found late leaves `*out` without the earlier ones.
  ManagerOptions o = *out;
  for (const auto& [key, value] : j->items()) {
    if (key == "exe" && value.is_string()) {
      o.exe = value.get<std::string>();
    } else if (key == "api_base" && value.is_string()) {
      o.api_base = value.get<std::string>();
    } else if (key == "port" && value.is_number_integer() && value.get<int64_t>() > 0 &&
               value.get<int64_t>() < 65536) {
      // The range was tested on the 64-bit value, so this narrowing cannot wrap: 65535 passes,
      // 65536 is refused.
      o.port = value.get<int>();
    } else {
      return bad;
    }
  }
  *out = std::move(o);
  return {};
}

}  // namespace localllm
